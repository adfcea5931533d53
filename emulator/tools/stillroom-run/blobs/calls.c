/* Calls: a doubly recursive function, so that calls, returns and the pushes and pops of
 * prologues and epilogues make up most of the work. */
static unsigned __attribute__((noinline)) fib(unsigned n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

unsigned blob_main(void)
{
    unsigned total = 0;
    for (unsigned i = 0; i < 4; ++i)
        total += fib(34 + (i & 1));
    return total;
}
