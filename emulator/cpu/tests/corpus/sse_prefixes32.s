# The prefix-selected forms in 32-bit code.
        .include "sse_prefixes.inc"
