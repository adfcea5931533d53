/* Sorting: a pseudo-random array sorted again and again by an insertion-bounded
 * quicksort, then a checksum of the sorted order. */
#define SIZE 100000
#define RUNS 36

static unsigned values[SIZE];

static void sort(unsigned* first, unsigned* last)
{
    while (last - first > 16) {
        const unsigned pivot = first[(last - first) / 2];
        unsigned* i = first;
        unsigned* j = last - 1;
        for (;;) {
            while (*i < pivot)
                ++i;
            while (*j > pivot)
                --j;
            if (i >= j)
                break;
            const unsigned t = *i;
            *i++ = *j;
            *j-- = t;
        }
        sort(first, j + 1);
        first = j + 1;
    }
    for (unsigned* i = first + 1; i < last; ++i) {
        const unsigned value = *i;
        unsigned* j = i;
        for (; j > first && j[-1] > value; --j)
            *j = j[-1];
        *j = value;
    }
}

unsigned blob_main(void)
{
    unsigned seed = 2026, sum = 0;
    for (unsigned run = 0; run < RUNS; ++run) {
        for (unsigned i = 0; i < SIZE; ++i) {
            seed = seed * 1664525u + 1013904223u;
            values[i] = seed >> 8;
        }
        sort(values, values + SIZE);
        for (unsigned i = 0; i < SIZE; i += 97)
            sum = sum * 31 + values[i];
    }
    return sum;
}
