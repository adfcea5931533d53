/* Records: an array of small structures updated in place -- counters bumped, fields
 * compared with and added into running totals -- so that arithmetic and compares with a
 * memory operand make up much of the work, as in code that keeps its state in structures
 * rather than registers. */
#define COUNT 4096
#define ROUNDS 5000

struct record {
    unsigned key;
    unsigned count;
    unsigned weight;
    unsigned flags;
};

static struct record records[COUNT];

unsigned blob_main(void)
{
    unsigned seed = 77;
    for (unsigned i = 0; i < COUNT; ++i) {
        seed = seed * 69069u + 1u;
        records[i].key = seed >> 12;
        records[i].count = 0;
        records[i].weight = seed & 0xFF;
        records[i].flags = 0;
    }
    unsigned total = 0, limit = 1u << 16;
    for (unsigned round = 0; round < ROUNDS; ++round) {
        for (struct record* r = records; r != records + COUNT; ++r) {
            r->count += 3;
            if (r->key > limit)
                total += r->weight;
            else
                r->flags ^= round;
            r->weight += r->flags & 7;
        }
        limit += 37;
    }
    for (unsigned i = 0; i < COUNT; ++i)
        total ^= records[i].count + records[i].flags;
    return total;
}
