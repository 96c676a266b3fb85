/* Preloaded into the game where a case needs a calm sky: every draw gives
 * 631, so enemies come down the right edge (631 % 632 + 4), never fire
 * (631 % 50 is not 25) and never meet the ship, which starts in the middle
 * and is only steered left: the player keeps all four lives however long
 * the case takes to look. */
#include <stdlib.h>

int rand(void) {
    return 631;
}

void srand(unsigned seed) {
    (void)seed;
}
