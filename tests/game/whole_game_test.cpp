// One scripted game from the first frame to game over, each frame checked
// against what the rules imply, and played twice to show it is determined.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "game/world.h"
#include "scripted_input.h"
#include "sprite/sprite.h"
#include "world_fixture.h"

namespace {

using Engine::Key::kDown;
using Engine::Key::kLeft;
using Engine::Key::kLeftCtrl;
using Engine::Key::kRight;
using Engine::Key::kUp;

// Frames played after game over, so the frozen state is checked and takes part in comparing two
// runs.
constexpr int kFramesAfterGameOver = 150;
// Upper bound that ends a game the script never loses.
constexpr int kMostFrames = 20000;

struct Keys {
    bool left, right, up, down, fire;
};

// Danger near a place the ship could step to: what falls toward it soon.
int dangerAt(std::int32_t x, std::int32_t y) {
    // ahead is how far below the actor the point lies; actors from 19 px below to 89 px above and
    // within 21 px sideways count, weighted by closeness: an enemy 30 px above in the same column
    // adds 60, one 100 px above adds nothing.
    int danger = 0;
    for (const ActorList* list : {&enemies, &enemyBullets}) {
        for (const Actor& a : *list) {
            const std::int32_t ahead = y - a.y;
            if (ahead > -20 && ahead < 90 && std::abs(a.x - x) < 22)
                danger += 90 - ahead;
        }
    }
    return danger;
}

// A script that plays: steps aside from what falls toward the ship, drifts
// back toward the middle when nothing does, fires in bursts, and now and then
// changes height.
Keys keysFor(int frame, const Player& ship) {
    // Fire is held in two of every three blocks of 5 frames: frames 0 to 4 off, 5 to 14 on.
    Keys keys{false, false, false, false, (frame / 5) % 3 != 0};
    const int here = dangerAt(ship.x, ship.y);
    // The 1000 penalty near either edge keeps the script from stepping off the screen.
    const int left = dangerAt(ship.x - 5, ship.y) + (ship.x < 40 ? 1000 : 0);
    const int right = dangerAt(ship.x + 5, ship.y) + (ship.x > 600 ? 1000 : 0);
    // On a tie between left and right, left wins.
    if (here > 0 && left < here && left <= right) {
        keys.left = true;
    } else if (here > 0 && right < here) {
        keys.right = true;
    } else if (here == 0 && ship.x != 320) {
        keys.left = ship.x > 320;
        keys.right = ship.x < 320;
    }
    // Bands of 400 frames: band 1 moves up every third frame, band 3 down, bands 0 and 2 keep
    // height.
    const int band = (frame / 400) % 4;
    keys.up = band == 1 && frame % 3 == 0;
    keys.down = band == 3 && frame % 3 == 0;
    // Both arrows together from time to time: they cancel.
    if (frame % 97 == 0)
        keys.left = keys.right = true;
    return keys;
}

// Stretches of paced frames, about 20 ms and a little uneven, and of
// unpaced ones a few ms apart, as with Left Shift held.
std::uint32_t frameLength(int frame) {
    // Stretches of 300 frames alternate: paced frames last 18 + (frame * 7) % 5 ms, so frame 1
    // gives 20; unpaced ones last 3 to 5 ms.
    const bool unpaced = (frame / 300) % 2 == 1;
    return static_cast<std::uint32_t>(unpaced ? 3 + frame % 3 : 18 + frame * 7 % 5);
}

using Entry = std::pair<const Actor*, Actor>;

// Values of the player, state and the three lists at one moment; the list entries pair each
// actor's address, used to follow it across a frame, with a copy of its values.
struct Snapshot {
    Player player;
    GameState state;
    std::vector<Entry> enemies, playerBullets, enemyBullets;
};

std::vector<Entry> entries(const ActorList& list) {
    std::vector<Entry> result;
    for (const Actor& actor : list)
        result.emplace_back(&actor, actor);
    return result;
}

// Reads the global actor lists, not fields of the world, because the game keeps its actors there.
Snapshot take(const World& world) {
    return {world.player, world.state, entries(enemies), entries(playerBullets),
            entries(enemyBullets)};
}

// Gives the snapshot's copy of the actor at that address, or nullptr when it was not in the list.
const Actor* find(const std::vector<Entry>& list, const Actor* address) {
    for (const Entry& e : list) {
        if (e.first == address)
            return &e.second;
    }
    return nullptr;
}

// The sum is truncated toward zero, so step(-32, 5.5) is -26 and step(10, -2.5) is 7.
std::int32_t step(std::int32_t position, float speed) {
    return static_cast<std::int32_t>(std::trunc(position + static_cast<double>(speed)));
}

// Enemies only fall, so only y changes.
Actor movedEnemy(Actor enemy) {
    enemy.y = step(enemy.y, enemy.vy);
    return enemy;
}

Actor movedBullet(Actor bullet) {
    bullet.x = step(bullet.x, bullet.vx);
    bullet.y = step(bullet.y, bullet.vy);
    return bullet;
}

bool sameActor(const Actor& a, const Actor& b) {
    return a.x == b.x && a.y == b.y && a.vx == b.vx && a.vy == b.vy && a.radius == b.radius &&
           a.sprite == b.sprite;
}

bool inTenths(float value, double low, double high) {
    const double tenths = value * 10.0;
    return value >= low - 1e-6 && value <= high + 1e-6 &&
           std::fabs(tenths - std::round(tenths)) < 1e-3;
}

// What a game looked like, frame by frame, for comparing two runs.
struct Record {
    // One describe string per frame played; gameOverFrame stays -1 until lives first drop below 1.
    std::vector<std::string> frames;
    int gameOverFrame = -1;
    int enemiesCreated = 0;
    int livesLost = 0;
};

// Every field and list that two runs must share, lists separated by '|' and kept in list order, so
// equal strings mean equal games.
std::string describe(const World& world) {
    std::ostringstream out;
    out << world.player.x << ',' << world.player.y << ',' << world.player.animFrame << ';'
        << world.state.lives << ',' << world.state.invulnerableUntil << ',' << world.state.nextFire
        << ',' << world.state.nextSpawn << ',' << world.state.spawnCount;
    for (const ActorList* list : {&enemies, &playerBullets, &enemyBullets}) {
        out << '|';
        for (const Actor& a : *list) {
            out << a.x << ',' << a.y << ',' << a.vx << ',' << a.vy << ',' << a.animFrame << ' ';
        }
    }
    return out.str();
}

// Checks each frame's before and after snapshots against the game rules and adds spawn and life
// counts to the Record it was given.
class FrameChecker {
  public:
    explicit FrameChecker(Record& record) : record_(record) {}

    // Enemies are checked first because player shots remove enemies as they met them, and the
    // ship's contact test then uses both the enemies and the enemy bullets as they stood when it
    // ran.
    void check(const Snapshot& before, const Snapshot& after, const Keys& keys,
               std::uint32_t ticks) {
        // Once lives are gone the world must not change at all.
        if (before.state.lives < 1) {
            checkFrozen(before, after);
            return;
        }
        checkShip(before, after, keys);
        checkFiring(before, after, keys, ticks);
        const std::vector<Actor> enemiesAtContact = checkEnemies(before, after, ticks);
        checkPlayerBullets(before, after, enemiesAtContact);
        const std::vector<Actor> bulletsAtContact = checkEnemyBullets(before, after);
        checkLives(before, after, ticks, enemiesAtContact, bulletsAtContact);
    }

  private:
    // Same actors at the same addresses, in the same order, with the same values, in all three
    // lists.
    void checkFrozen(const Snapshot& before, const Snapshot& after) {
        ASSERT_EQ(after.player.x, before.player.x);
        ASSERT_EQ(after.player.y, before.player.y);
        ASSERT_EQ(after.state.lives, before.state.lives);
        ASSERT_EQ(after.state.nextFire, before.state.nextFire);
        ASSERT_EQ(after.state.nextSpawn, before.state.nextSpawn);
        ASSERT_EQ(after.state.spawnCount, before.state.spawnCount);
        for (const auto& [b, a] : {std::pair{&before.enemies, &after.enemies},
                                   std::pair{&before.playerBullets, &after.playerBullets},
                                   std::pair{&before.enemyBullets, &after.enemyBullets}}) {
            ASSERT_EQ(a->size(), b->size());
            for (std::size_t i = 0; i < a->size(); ++i) {
                ASSERT_EQ((*a)[i].first, (*b)[i].first);
                ASSERT_TRUE(sameActor((*a)[i].second, (*b)[i].second));
            }
        }
    }

    // Moves are 0 or 5 px on each axis; with both arrows held any of these is accepted, with one
    // the move is forced unless the edge stops it: at x = 8, left gives 0.
    static void checkShip(const Snapshot& before, const Snapshot& after, const Keys& keys) {
        const int dx = after.player.x - before.player.x;
        const int dy = after.player.y - before.player.y;
        ASSERT_TRUE(dx == 0 || dx == 5 || dx == -5);
        ASSERT_TRUE(dy == 0 || dy == 5 || dy == -5);
        if (!keys.left && !keys.right) {
            ASSERT_EQ(dx, 0);
        }
        if (!keys.up && !keys.down) {
            ASSERT_EQ(dy, 0);
        }
        if (keys.left && !keys.right) {
            ASSERT_EQ(dx, before.player.x > 8 ? -5 : 0);
        }
        if (keys.right && !keys.left) {
            ASSERT_EQ(dx, before.player.x < 632 ? 5 : 0);
        }
        // The ship's position always stays within 5 to 635 across and 6 to 476 down.
        ASSERT_GE(after.player.x, 5);
        ASSERT_LE(after.player.x, 635);
        ASSERT_GE(after.player.y, 6);
        ASSERT_LE(after.player.y, 476);
    }

    static void checkFiring(const Snapshot& before, const Snapshot& after, const Keys& keys,
                            std::uint32_t ticks) {
        // Firing needs ticks strictly past nextFire; a shot sets the next allowed tick 50 later.
        const bool fired = keys.fire && ticks > before.state.nextFire;
        ASSERT_EQ(after.state.nextFire, fired ? ticks + 50 : before.state.nextFire);
        int fresh = 0;
        for (const auto& [address, bullet] : after.playerBullets) {
            if (find(before.playerBullets, address) != nullptr)
                continue;
            ++fresh;
            ASSERT_TRUE(fired);
            ASSERT_EQ(bullet.x, after.player.x);
            // A new shot starts at the ship and has already moved once by -7, hence 7 px above it.
            ASSERT_EQ(bullet.y, after.player.y - 7);
        }
        ASSERT_LE(fresh, 1);
    }

    // Gives every enemy as the ship's contact test met it, in list order.
    std::vector<Actor> checkEnemies(const Snapshot& before, const Snapshot& after,
                                    std::uint32_t ticks) {
        // A spawn happens when ticks are strictly past nextSpawn and adds one to spawnCount.
        const bool spawned = ticks > before.state.nextSpawn;
        EXPECT_EQ(after.state.spawnCount, before.state.spawnCount + (spawned ? 1 : 0));
        record_.enemiesCreated += spawned ? 1 : 0;
        std::vector<Actor> atContact;
        for (const auto& [address, enemy] : before.enemies) {
            const Actor moved = movedEnemy(enemy);
            // An enemy whose move takes it below y = 512 is left out of the contact list.
            if (moved.y <= 512)
                atContact.push_back(moved);
            const Actor* now = find(after.enemies, address);
            if (now != nullptr) {
                // An enemy still present must have moved exactly once.
                EXPECT_TRUE(sameActor(*now, moved)) << "an enemy moved other than once";
            }
        }
        int fresh = 0;
        for (const auto& [address, enemy] : after.enemies) {
            if (find(before.enemies, address) != nullptr)
                continue;
            ++fresh;
            EXPECT_TRUE(spawned);
            EXPECT_GE(enemy.x, 4);
            EXPECT_LE(enemy.x, 635);
            EXPECT_TRUE(inTenths(enemy.vy, 5.0, 14.9)) << enemy.vy;
            // A new enemy starts at y = -32 and moves once in its first frame.
            EXPECT_EQ(enemy.y, step(-32, enemy.vy));
            atContact.push_back(enemy);
        }
        EXPECT_LE(fresh, spawned ? 1 : 0);
        // An enemy shot down in the frame it arrived leaves nothing to check against.
        newcomerUnseen_ = spawned && fresh == 0;
        return atContact;
    }

    // Each shot, oldest first, takes the oldest enemy still there that it touches.
    void checkPlayerBullets(const Snapshot& before, const Snapshot& after,
                            std::vector<Actor> remaining) {
        std::vector<Actor> shots;
        for (const auto& [unused, bullet] : before.playerBullets)
            shots.push_back(movedBullet(bullet));
        if (after.state.nextFire != before.state.nextFire) {
            // A fresh shot copies an existing bullet to take its other fields, or starts from a
            // default Actor when there is none, then gets the ship's position and the shot's speed
            // and size.
            Actor fired = before.playerBullets.empty() ? Actor{} : before.playerBullets[0].second;
            fired.x = after.player.x;
            fired.y = after.player.y;
            fired.vx = 0.0f;
            fired.vy = -7.0f;
            fired.radius = 4.0f;
            shots.push_back(movedBullet(fired));
        }
        std::vector<Actor> kept;
        for (const Actor& shot : shots) {
            // Shots past y = -32 after their move are gone before they can hit anything.
            if (shot.y < -32)
                continue;
            // find_if takes the first touching enemy, the oldest still present.
            const auto hit = std::find_if(remaining.begin(), remaining.end(),
                                          [&shot](const Actor& e) { return touches(shot, e); });
            if (hit != remaining.end()) {
                remaining.erase(hit);
                continue;
            }
            kept.push_back(shot);
        }
        // Such frames are counted, not checked, and play fails once they reach one in 50.
        if (newcomerUnseen_) {
            unexplainedFrames_ += 1;
            return;
        }
        // Survivors must keep both their count and their order.
        ASSERT_EQ(after.enemies.size(), remaining.size());
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            ASSERT_EQ(after.enemies[i].second.x, remaining[i].x) << "enemy " << i;
            ASSERT_EQ(after.enemies[i].second.y, remaining[i].y) << "enemy " << i;
        }
        ASSERT_EQ(after.playerBullets.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(after.playerBullets[i].second.x, kept[i].x) << "shot " << i;
            ASSERT_EQ(after.playerBullets[i].second.y, kept[i].y) << "shot " << i;
        }
    }

    // Gives every enemy bullet as the contact test met it; an old bullet may vanish only once its
    // move takes it below y = 512.
    std::vector<Actor> checkEnemyBullets(const Snapshot& before, const Snapshot& after) {
        std::vector<Actor> atContact;
        for (const auto& [address, bullet] : before.enemyBullets) {
            const Actor moved = movedBullet(bullet);
            if (moved.y <= 512)
                atContact.push_back(moved);
            const Actor* now = find(after.enemyBullets, address);
            if (now == nullptr) {
                EXPECT_GT(moved.y, 512) << "an enemy bullet went before the bottom edge";
                continue;
            }
            EXPECT_TRUE(sameActor(*now, moved)) << "an enemy bullet moved other than once";
        }
        for (const auto& [address, bullet] : after.enemyBullets) {
            if (find(before.enemyBullets, address) != nullptr)
                continue;
            EXPECT_TRUE(inTenths(bullet.vx, -5.0, 4.9)) << bullet.vx;
            EXPECT_TRUE(inTenths(bullet.vy, 3.0, 12.9)) << bullet.vy;
            // A new bullet must come from an enemy unless a newcomer was shot unseen, since that
            // enemy left no trace to match.
            EXPECT_TRUE(newcomerUnseen_ || firedByAnEnemy(bullet, before, after));
            atContact.push_back(bullet);
        }
        return atContact;
    }

    // Made where some enemy stood after its move, then moved once itself.
    static bool firedByAnEnemy(const Actor& bullet, const Snapshot& before, const Snapshot& after) {
        std::vector<Actor> shooters;
        for (const auto& [unused, enemy] : before.enemies)
            shooters.push_back(movedEnemy(enemy));
        for (const auto& [unused, enemy] : after.enemies)
            shooters.push_back(enemy);
        return std::any_of(shooters.begin(), shooters.end(), [&bullet](const Actor& enemy) {
            return bullet.x == step(enemy.x, bullet.vx) && bullet.y == step(enemy.y, bullet.vy);
        });
    }

    // Contact is tested against the ship's new position; a life is lost only when ticks are
    // strictly past invulnerableUntil and something touches the ship.
    void checkLives(const Snapshot& before, const Snapshot& after, std::uint32_t ticks,
                    const std::vector<Actor>& enemiesMet, const std::vector<Actor>& bulletsMet) {
        const auto touchesShip = [&after](const Actor& a) { return touches(a, after.player); };
        const bool contact = std::any_of(enemiesMet.begin(), enemiesMet.end(), touchesShip) ||
                             std::any_of(bulletsMet.begin(), bulletsMet.end(), touchesShip);
        const bool exposed = ticks > before.state.invulnerableUntil;
        const int lost = before.state.lives - after.state.lives;
        ASSERT_EQ(lost, exposed && contact ? 1 : 0) << "at tick " << ticks;
        if (lost == 0) {
            ASSERT_EQ(after.state.invulnerableUntil, before.state.invulnerableUntil);
            return;
        }
        // A lost life makes the ship safe for the next 2000 ticks, so two losses must lie more
        // than 2000 ticks apart.
        ASSERT_EQ(after.state.invulnerableUntil, ticks + 2000);
        if (record_.livesLost > 0) {
            ASSERT_GT(ticks - lastHit_, 2000u);
        }
        lastHit_ = ticks;
        record_.livesLost += 1;
    }

  public:
    // Frames where a shot-down newcomer made the lists impossible to match.
    int unexplainedFrames() const { return unexplainedFrames_; }

  private:
    // Reference: the Record must outlive the checker.
    Record& record_;
    // Only read after a first lost life, so its start value does not matter.
    std::uint32_t lastHit_ = 0;
    bool newcomerUnseen_ = false;
    int unexplainedFrames_ = 0;
};

class WholeGameTest : public ::testing::Test {
  protected:
    // The images are written and loaded once and shared by every play in the test.
    void SetUp() override {
        fixtures::openDummyScreen();
        fixtures::writeGameImages(dir);
        assets = fixtures::loadGameImages(dir);
    }
    void TearDown() override {
        fixtures::clearActors();
        Sprite::freeAll();
    }

    // The actor lists are global and survive from an earlier play, so they are cleared before a
    // new world starts; the seed is the only thing that differs between plays.
    Record play(unsigned seed) {
        fixtures::clearActors();
        World world = makeWorld(assets);
        std::srand(seed);
        Record record;
        FrameChecker checker(record);
        std::uint32_t ticks = 1000;
        for (int frame = 0; frame < kMostFrames; ++frame) {
            const Keys keys = keysFor(frame, world.player);
            // Releases every key, then holds only those the script chose for this frame.
            input.hold({});
            if (keys.left)
                input.holdAlso(kLeft);
            if (keys.right)
                input.holdAlso(kRight);
            if (keys.up)
                input.holdAlso(kUp);
            if (keys.down)
                input.holdAlso(kDown);
            if (keys.fire)
                input.holdAlso(kLeftCtrl);
            // The clock is advanced before the frame, and the checker gets the same ticks the game
            // saw.
            ticks += frameLength(frame);
            input.setTicks(ticks);

            // Snapshots bracket only playFrame; drawing comes after the check.
            const Snapshot before = take(world);
            playFrame(world);
            const Snapshot after = take(world);
            checker.check(before, after, keys, ticks);
            drawWorld(world);
            // After game over, drawing still has to change the ship's animation frame.
            if (before.state.lives < 1) {
                EXPECT_NE(world.player.animFrame, before.player.animFrame) << "ship still";
            }
            // Stops at the first frame with a failure, naming it.
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "in frame " << frame;
                break;
            }
            record.frames.push_back(describe(world));
            if (world.state.lives < 1 && record.gameOverFrame < 0)
                record.gameOverFrame = frame;
            // Plays a fixed 150 frames past game over, so two runs stop at the same point when
            // they agree.
            if (record.gameOverFrame >= 0 && frame >= record.gameOverFrame + kFramesAfterGameOver) {
                break;
            }
        }
        EXPECT_EQ(record.enemiesCreated, world.state.spawnCount);
        // Fewer than one frame in 50 may go unmatched.
        EXPECT_LT(checker.unexplainedFrames() * 50, static_cast<int>(record.frames.size()));
        return record;
    }

    fixtures::ScratchDir dir;
    fixtures::ScriptedInput input;
    Assets assets;
};

TEST_F(WholeGameTest, AScriptedGameFollowsTheRulesToGameOverAndRepeatsExactly) {
    const Record first = play(10);
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(first.gameOverFrame, 0) << "the script never lost the game";
    // Four lives lost is what the script needs to reach game over.
    EXPECT_EQ(first.livesLost, 4);
    EXPECT_GT(first.enemiesCreated, 100);
    std::cout << "game over in frame " << first.gameOverFrame << " after " << first.enemiesCreated
              << " enemies\n";

    // The same seed and script must give identical frame descriptions.
    const Record second = play(10);
    EXPECT_EQ(second.gameOverFrame, first.gameOverFrame);
    EXPECT_TRUE(second.frames == first.frames) << "same seed and script, another game";

    // Another seed must give a different game, so the seed really reaches the game.
    const Record other = play(7);
    EXPECT_FALSE(other.frames == first.frames);
}

}  // namespace
