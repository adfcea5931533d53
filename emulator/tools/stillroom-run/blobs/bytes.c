/* Bytes: text-like work on byte buffers -- a pseudo-random text is built, then each round
 * copies it with its case folded, clears a table of flags and marks the letters seen, and
 * counts the words -- so that byte loads and stores, byte immediates and byte compares
 * make up most of the work. */
#define SIZE 16384
#define ROUNDS 600

static unsigned char text[SIZE];
static unsigned char folded[SIZE];
static unsigned char seen[256];

unsigned blob_main(void)
{
    unsigned seed = 2463534242u;
    for (unsigned i = 0; i < SIZE; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const unsigned pick = seed % 32;
        text[i] = pick < 26 ? (unsigned char)('A' + pick + (seed & 0x100 ? 32 : 0)) : ' ';
    }
    unsigned total = 0;
    for (unsigned round = 0; round < ROUNDS; ++round) {
        for (unsigned i = 0; i < SIZE; ++i) {
            unsigned char c = text[i];
            if (c >= 'A' && c <= 'Z')
                c += 32;
            folded[i] = c;
        }
        for (unsigned i = 0; i < 256; ++i)
            seen[i] = 0;
        unsigned words = 0;
        unsigned inWord = 0;
        for (unsigned i = 0; i < SIZE; ++i) {
            const unsigned char c = folded[i];
            if (c == ' ') {
                inWord = 0;
            } else {
                seen[c] = 1;
                if (!inWord)
                    ++words;
                inWord = 1;
            }
        }
        unsigned letters = 0;
        for (unsigned i = 0; i < 256; ++i)
            letters += seen[i];
        total = total * 31 + words + letters + folded[round % SIZE];
    }
    return total;
}
