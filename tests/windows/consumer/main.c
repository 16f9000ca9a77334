/* A minimal host in C: the public header must compile as C, and the
 * installed library must link and answer. */
#include <flare/flare.h>
#include <stdio.h>

int main(void) {
    unsigned char image[2 * 2 * 3] = {0};
    FlareParams params = {"no-such-script.flare", 2, 2, 0.5f, 0.5f};
    int32_t refused = DoFlare(&params, NULL);
    int32_t accepted = DoFlare(&params, image);
    if (refused != 1 || accepted != 0) {
        printf("DoFlare returned %d and %d, not 1 and 0\n", (int)refused, (int)accepted);
        return 1;
    }
    return 0;
}
