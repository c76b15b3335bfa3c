// rand and srand as Debian's C library has them (glibc's TYPE_3 additive
// generator), in place of emscripten's: the film's random motion then follows
// one seed the same way in a page as in the player and the capture built on
// Debian, so a showing in the browser can be set picture for picture against
// the capture's.

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int DEGREE = 31;       // r[i] = r[i - 31] + r[i - 3]
constexpr int SEPARATION = 3;
constexpr int DISCARDED = 310;   // glibc throws away the first 10 * 31 values

std::uint32_t state[DEGREE];
int front = SEPARATION;   // where r[i - 3] is kept
int rear = 0;             // where r[i - 31] is kept
bool seeded = false;      // unseeded, glibc's rand() runs as if seeded with 1

std::uint32_t next_value()
{
    state[front] += state[rear];
    const std::uint32_t result = state[front] >> 1;
    front = (front + 1) % DEGREE;
    rear = (rear + 1) % DEGREE;
    return result;
}

}  // namespace

extern "C" void srand(unsigned seed)
{
    // glibc seeds with 16807 * x mod (2^31 - 1) by Schrage's method, in
    // signed 32-bit words, and takes a seed of 0 as 1.
    std::int32_t word = seed == 0 ? 1 : static_cast<std::int32_t>(seed);
    state[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < DEGREE; ++i) {
        const std::int32_t hi = word / 127773;
        const std::int32_t lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0)
            word += 2147483647;
        state[i] = static_cast<std::uint32_t>(word);
    }
    front = SEPARATION;
    rear = 0;
    seeded = true;
    for (int i = 0; i < DISCARDED; ++i)
        next_value();
}

extern "C" int rand()
{
    if (!seeded)
        srand(1);
    return static_cast<int>(next_value());
}
