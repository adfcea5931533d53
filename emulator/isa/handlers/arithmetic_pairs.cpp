// The pairs headed by an arithmetic, shift or multiply form (see pairs.cpp).
#include "pair_forms.h"

void registerArithmeticPairs()
{
    pair_forms::registerPairsHeadedBy(pair_forms::ArithmeticPairForms());
}
