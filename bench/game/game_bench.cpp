// One frame of a late game (rules step and drawing) on the dummy screen,
// beside a plain memcpy of as many bytes as the frame's blits write.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SDL.h"
#include "engine/engine.h"
#include "game/input.h"
#include "game/world.h"

namespace {

// The crowd makeLateGame puts on screen; the actors counter reports their sum, 280.
constexpr int kEnemies = 110;
constexpr int kEnemyBullets = 150;
constexpr int kPlayerBullets = 20;
// The fixed clock every frame sees through lateTicks; makeLateGame ends the shield 1000 ticks
// after it.
constexpr std::uint32_t kNow = 60000;

// Installed as the tick source in main, so time never moves and each repetition plays the same
// frame.
std::uint32_t lateTicks() {
    return kNow;
}
// Installed as the key source: only left Ctrl reads as held, so the ship keeps firing.
bool fireHeld(int key) {
    return key == Engine::Key::kLeftCtrl;
}

// The state every timed frame is reset from: a world and its three actor lists.
struct LateGame {
    World world;
    ActorList enemies, playerBullets, enemyBullets;
};

// Spread over the screen the way a late game fills it: enemies arriving every
// frame, a shield up after a recent hit, the ship firing.
LateGame makeLateGame(const World& start) {
    LateGame game{start, {}, {}, {}};
    const Assets& a = start.assets;
    for (int i = 0; i < kEnemies; ++i) {
        // Positions are multiples taken modulo the screen span, spreading the actors without a
        // random source; enemy 1 starts at (57, 10) with 6.3 as its fifth argument.
        game.enemies.push_back(makeActor(4 + i * 53 % 632, -27 + i * 37 % 530, 8.0f, 0.0f,
                                         5.0f + (i * 13 % 100) / 10.0f, a.enemy));
    }
    for (int i = 0; i < kEnemyBullets; ++i) {
        game.enemyBullets.push_back(makeActor(i * 29 % 640, i * 41 % 510, 4.0f,
                                              -5.0f + (i * 7 % 100) / 10.0f,
                                              3.0f + (i * 11 % 100) / 10.0f, a.enemyBullet));
    }
    for (int i = 0; i < kPlayerBullets; ++i) {
        // A column of bullets above the ship, 21 pixels apart, the first 7 above it.
        game.playerBullets.push_back(makeActor(game.world.player.x,
                                               game.world.player.y - 7 - 21 * i, 4.0f, 0.0f, -7.0f,
                                               a.playerBullet));
    }
    game.world.state.spawnCount = 400;
    // With the clock held at kNow, 61000 stays ahead in every frame, so the shield is drawn, and
    // frameBytes counts the ship twice.
    game.world.state.invulnerableUntil = kNow + 1000;
    return game;
}

// Fills the world and the actor lists that frameBytes also walks, and reseeds std::rand so any use
// of it repeats the same sequence each frame.
void restore(const LateGame& game, World& world) {
    world = game.world;
    enemies = game.enemies;
    playerBullets = game.playerBullets;
    enemyBullets = game.enemyBullets;
    std::srand(1);
}

void playAndDraw(World& world) {
    playFrame(world);
    drawBackground(world);
    drawWorld(world);
}

// Screen bytes a draw centred at (x, y) writes, clipped to the screen.
std::size_t drawnBytes(std::int32_t x, std::int32_t y, int w, int h) {
    // Four bytes a pixel. A 32 by 32 draw at (0, 0) clips to x 0 to 16 and y 0 to 16: 16 × 16 × 4
    // = 1024 bytes; one wholly off screen gives 0.
    const int left = std::max(0, x - w / 2), right = std::min(640, x - w / 2 + w);
    const int top = std::max(0, y - h / 2), bottom = std::min(480, y - h / 2 + h);
    return right > left && bottom > top ? std::size_t(right - left) * (bottom - top) * 4 : 0;
}

std::size_t frameBytes(const World& world) {
    // The background covers the whole screen: 1,228,800 bytes.
    std::size_t bytes = drawnBytes(320, 240, 640, 480);
    bytes += 2 * drawnBytes(world.player.x, world.player.y, 32, 32);  // the ship and its shield
    for (const Actor& e : enemies)
        bytes += drawnBytes(e.x, e.y, 32, 32);
    for (const ActorList* list : {&playerBullets, &enemyBullets}) {
        for (const Actor& b : *list)
            bytes += drawnBytes(b.x, b.y, 8, 8);
    }
    // One 9 by 9 icon a life, 10 pixels apart: 324 bytes each.
    for (std::int32_t i = 0; i < world.state.lives; ++i)
        bytes += drawnBytes(5 + 10 * i, 5, 9, 9);
    return bytes;
}

World* startWorld = nullptr;
std::size_t bytesPerFrame = 0;

// Restoring runs with timing paused so only the frame is measured. The untimed frame after the
// loop sets bytesPerFrame, which BM_MemcpyOfFrameBytes reads, so that one has to run later, as
// registration order gives.
void BM_LateGameFrame(benchmark::State& state) {
    const LateGame game = makeLateGame(*startWorld);
    World world;
    for (auto _ : state) {
        state.PauseTiming();
        restore(game, world);
        state.ResumeTiming();
        playAndDraw(world);
        benchmark::ClobberMemory();
    }
    restore(game, world);
    playAndDraw(world);
    bytesPerFrame = frameBytes(world);
    state.counters["actors"] = double(enemies.size() + playerBullets.size() + enemyBullets.size());
    state.counters["bytes"] = double(bytesPerFrame);
}

void BM_Background(benchmark::State& state) {
    // Copied once and never reset: only the background draw is timed.
    World world = *startWorld;
    for (auto _ : state)
        drawBackground(world);
}

void BM_MemcpyOfFrameBytes(benchmark::State& state) {
    // Copies whatever size the last BM_LateGameFrame measured, zero when that has not run.
    std::vector<char> from(bytesPerFrame, 1), to(bytesPerFrame);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytesPerFrame);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(bytesPerFrame);
}

// Keeps the medians so that the ratio can be printed after the run.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    // Keeps only each benchmark's median, keyed by function name, then prints the runs as usual.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                realMedians[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuMedians[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // In the run's time unit.
    std::map<std::string, double> realMedians;
    std::map<std::string, double> cpuMedians;
};

}  // namespace

BENCHMARK(BM_LateGameFrame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Background)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MemcpyOfFrameBytes)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    // Chosen before Engine::init, so no real display is needed.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!Engine::init())
        return 1;
    Input::setTickSource(lateTicks);
    Input::setKeySource(fireHeld);
    static World world = setUpWorld();
    // Lets the benchmark functions, which take only their state, reach the world set up once here.
    startWorld = &world;

    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Wall time first, then CPU; at() throws when a median is absent, so both benchmarks must have
    // run.
    for (const auto* medians : {&reporter.realMedians, &reporter.cpuMedians}) {
        const double frame = medians->at("BM_LateGameFrame");
        const double copy = medians->at("BM_MemcpyOfFrameBytes");
        std::printf(
            "%s time: late-game frame median %.1f us (budget 18000 us); memcpy of the %zu "
            "bytes its blits write median %.1f us; ratio %.2f (goal 3 or less)\n",
            medians == &reporter.realMedians ? "wall" : "cpu", frame, bytesPerFrame, copy,
            frame / copy);
    }
    // The world is released before the engine is shut down.
    releaseWorld(world);
    Engine::quit();
    return 0;
}
