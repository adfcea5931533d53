// Pairs: the commonest straight-line handlers of 32-bit code, each instantiated once more per
// handler it may be followed by, so that it goes on with that one by a direct call (a pass
// with `then`, handlers.h). A run of such ops then pays the indirect jump through the
// successor's handler slot once per two ops rather than once per op.
//
// The first of a pair is always a glide (its successor has passes of its own, so
// bindEipPasses bound it to its glide); the second is any pass of a form of the list, as
// bindEipPasses left it, or a fused compare and branch as its Land twin. The pairs are
// registered by their two handlers, and bindPairs binds a block's ops to them once the
// passes are bound. This file has the pairs headed by a move or stack form; those headed by
// an arithmetic form are in arithmetic_pairs.cpp.
#include "pair_forms.h"

void registerPairs()
{
    pair_forms::registerPairsHeadedBy(pair_forms::MovePairForms());
    registerArithmeticPairs();
}
