# The prefix-selected forms in 16-bit code.
        .code16
        .include "sse_prefixes.inc"
