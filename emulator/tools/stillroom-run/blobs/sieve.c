/* The sieve of Eratosthenes, run several times: the number of primes below LIMIT. */
#define LIMIT 1000000
#define RUNS 60

static unsigned char composite[LIMIT];

unsigned blob_main(void)
{
    unsigned count = 0;
    for (unsigned run = 0; run < RUNS; ++run) {
        for (unsigned i = 0; i < LIMIT; ++i)
            composite[i] = 0;
        count = 0;
        for (unsigned i = 2; i < LIMIT; ++i) {
            if (composite[i])
                continue;
            ++count;
            for (unsigned j = i + i; j < LIMIT; j += i)
                composite[j] = 1;
        }
    }
    return count;
}
