#include "cpu/decodedop.h"
#include "cpu/instructions.h"

#include <gtest/gtest.h>

#include <string>

TEST(Instructions, NamesAsFatalMessagesPrintThem)
{
    EXPECT_STREQ(instructionName(1294), "L Add");
    EXPECT_STREQ(instructionName(374), "Int80 Syscall");
    EXPECT_STREQ(instructionName(332), "Mov Al,");
    EXPECT_STREQ(instructionName(1361), "");
    EXPECT_STREQ(instructionName(inst::COUNT), "");

    DecodedOp op;
    op.inst = 1294;
    EXPECT_STREQ(op.name(), "L Add");
}

TEST(Instructions, BranchClassesDecideWhereBlocksEnd)
{
    struct Case {
        uint32_t id;
        uint8_t branch;
    } cases[] = {
        {inst::callJw, BRANCH_DIRECT},
        {inst::jmp8, BRANCH_DIRECT},
        {inst::jumpZ, BRANCH_DIRECT | BRANCH_FALLTHROUGH},
        {inst::loop, BRANCH_DIRECT | BRANCH_FALLTHROUGH},
        {inst::retn32, BRANCH_ENDS_BLOCK},
        {inst::invalid, BRANCH_ENDS_BLOCK},
        {inst::int80, BRANCH_ENDS_BLOCK},
        {inst::int99, 0},
        {inst::int9A, 0},
        {inst::int9B, 0},
        {inst::done, BRANCH_ENDS_BLOCK},
        {inst::onExitSignal, BRANCH_ENDS_BLOCK},
        {inst::addr8e8, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(instructionBranchClass(c.id), c.branch) << "id " << c.id;
    }
}

TEST(Instructions, IdsWithoutHandlerRunTheInvalidHandler)
{
    for (uint32_t id : {276u, 290u, 371u, 767u, 777u, 787u, 1363u}) {
        EXPECT_STREQ(instructionHandlerName(id), "normal_invalid") << "id " << id;
    }
    EXPECT_STREQ(instructionHandlerName(0), "forms::aluRegMem");
    EXPECT_STREQ(instructionHandlerName(776), "normal_verre16");
    EXPECT_STREQ(instructionHandlerName(794), "normal_cmpxchg8b");
    EXPECT_STREQ(instructionHandlerName(1361), "onExitSignal");
    EXPECT_STREQ(instructionHandlerName(1362), "normal_done");
    EXPECT_STREQ(instructionHandlerName(1364), "onTestEnd");
}

// The processor identification offers neither XSAVE nor XRSTOR, so a guest that runs them
// anyway gets SIGILL, as on a processor without them; FXSAVE and FXRSTOR run.
TEST(Instructions, XsaveAndXrstorAreInvalidOpcodes)
{
    EXPECT_STREQ(instructionHandlerName(inst::xsave), "normal_invalid");
    EXPECT_STREQ(instructionHandlerName(inst::xrstor), "normal_invalid");
    EXPECT_STREQ(instructionHandlerName(inst::fxsave), "normal_fxsave");
    EXPECT_STREQ(instructionHandlerName(inst::fxrstor), "normal_fxrstor");
}

TEST(Instructions, LockedFormsPairWithTheirMemoryForms)
{
    EXPECT_EQ(lockedInstruction(inst::adde32r32), inst::adde32r32_lock);
    EXPECT_EQ(lockedInstruction(4), 1295u);
    EXPECT_EQ(lockedInstruction(794), 1284u);
    EXPECT_EQ(lockedInstruction(inst::addr32e32), 0u);  // register destination
    EXPECT_EQ(lockedInstruction(inst::move32r32), 0u);  // MOV has no locked form

    int pairs = 0;
    for (uint32_t id = 0; id < inst::COUNT; id++) {
        uint16_t locked = lockedInstruction(id);
        if (locked) {
            pairs++;
            EXPECT_EQ(std::string("L ") + instructionName(id), instructionName(locked));
            EXPECT_EQ(std::string(instructionHandlerName(locked)).rfind("locked", 0), 0u)
                << instructionHandlerName(locked);
        }
    }
    EXPECT_EQ(pairs, 1359 - 1284 + 1);
}
