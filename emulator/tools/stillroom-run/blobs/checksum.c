/* An integer checksum: a pseudo-random buffer, then rounds of a mixing checksum over it. */
#define SIZE 65536
#define ROUNDS 1024

static unsigned char buffer[SIZE];

unsigned blob_main(void)
{
    unsigned seed = 12345;
    for (unsigned i = 0; i < SIZE; ++i) {
        seed = seed * 1103515245u + 12345u;
        buffer[i] = (unsigned char)(seed >> 16);
    }
    unsigned a = 1, b = 0, mix = 0;
    for (unsigned round = 0; round < ROUNDS; ++round) {
        for (unsigned i = 0; i < SIZE; ++i) {
            a = (a + buffer[i]) % 65521u;
            b = (b + a) % 65521u;
            mix = (mix << 5 | mix >> 27) ^ (buffer[i] + round);
        }
    }
    return (b << 16 | a) ^ mix;
}
