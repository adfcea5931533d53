// The handler column of instructions.tsv (instructionHandlerName) names, for every id, the
// function that the installed instruction set binds to it. The name of a bound function is
// read back from this program's own symbol table: the handler's address in normalOps, less
// the load offset, is the value of its symbol, whose demangled name, shortened as the
// column's header says, must be the column's.
#include "cpu/instructions.h"
#include "cpu/normalcpu.h"
#include "isa/handlers/handlers.h"
#include "memory/kmemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// The functions of an ELF64 file's symbol table: value, then every mangled name with it.
std::map<U64, std::vector<std::string>> functionSymbols(const std::string& path)
{
    std::map<U64, std::vector<std::string>> symbols;
    std::ifstream file(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)), {});
    Elf64_Ehdr header;
    if (image.size() < sizeof(header))
        return symbols;
    std::memcpy(&header, image.data(), sizeof(header));
    auto section = [&](size_t i) {
        Elf64_Shdr s{};
        const size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
        if (i < header.e_shnum && at + sizeof(s) <= image.size())
            std::memcpy(&s, image.data() + at, sizeof(s));
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr table = section(i);
        if (table.sh_type != SHT_SYMTAB || table.sh_offset + table.sh_size > image.size())
            continue;
        const Elf64_Shdr strings = section(table.sh_link);
        for (U64 at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + table.sh_offset + at, sizeof(symbol));
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_name >= strings.sh_size)
                continue;
            symbols[symbol.st_value].push_back(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return symbols;
}

// The column's form of a demangled function name: no return type, no parameter list, no
// template arguments, and no "(anonymous namespace)::" (named namespaces and classes stay).
std::string columnName(std::string name)
{
    const std::string anonymous = "(anonymous namespace)::";
    for (size_t at; (at = name.find(anonymous)) != std::string::npos;)
        name.erase(at, anonymous.size());
    if (!name.empty() && name.back() == ')') {
        int depth = 0;
        size_t at = name.size();
        while (at-- > 0) {
            depth += name[at] == ')' ? 1 : name[at] == '(' ? -1 : 0;
            if (depth == 0)
                break;
        }
        name.erase(at);
    }
    std::string bare;
    int depth = 0;
    for (const char c : name) {
        depth += c == '<';
        if (depth == 0)
            bare += c;
        depth -= c == '>';
    }
    const size_t space = bare.rfind(' ');  // after the return type of a template's instance
    return space == std::string::npos ? bare : bare.substr(space + 1);
}

std::string demangled(const std::string& mangled)
{
    int status = 0;
    char* text = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    const std::string name = status == 0 ? text : mangled;
    std::free(text);
    return name;
}

TEST(HandlerNames, TheTableNamesTheHandlerBoundToEveryId)
{
    KMemory memory(nullptr);
    NormalCPU cpu(&memory);  // fills normalOps
    const std::map<U64, std::vector<std::string>> symbols = functionSymbols("/proc/self/exe");
    ASSERT_FALSE(symbols.empty()) << "no symbol table in /proc/self/exe";

    // The load offset, from a handler whose symbol is known.
    U64 nopValue = 0;
    for (const auto& [value, names] : symbols) {
        for (const std::string& name : names) {
            if (demangled(name) == "normal_nop(CPU*, DecodedOp*)")
                nopValue = value;
        }
    }
    ASSERT_NE(nopValue, 0u) << "normal_nop is not in the symbol table";
    const U64 offset = reinterpret_cast<U64>(normal_nop) - nopValue;

    std::string wrong;
    for (U32 id = 0; id < NORMAL_OP_COUNT; ++id) {
        const auto found = symbols.find(reinterpret_cast<U64>(normalOps[id]) - offset);
        ASSERT_NE(found, symbols.end()) << "id " << id << ": its handler has no symbol";
        // Folded twins may share an address: any of the names there will do.
        std::string bound;
        for (const std::string& name : found->second) {
            const std::string candidate = columnName(demangled(name));
            if (bound.empty() || candidate == instructionHandlerName(id))
                bound = candidate;
        }
        if (bound != instructionHandlerName(id))
            wrong += std::to_string(id) + "\t" + instructionName(id) + "\t" + bound + "\t(" +
                     instructionHandlerName(id) + ")\n";
    }
    EXPECT_TRUE(wrong.empty())
        << "rows of instructions.tsv whose handler is not the one bound (id, name, the bound "
           "handler, the table's):\n"
        << wrong;
}

// The shortening the column's header describes, on the shapes of name the compiler gives.
TEST(HandlerNames, ColumnNamesDropReturnTypeParametersTemplateArgumentsAndAnonymousNamespace)
{
    struct Case {
        const char* demangled;
        const char* column;
    } cases[] = {
        {"normal_jumpNB(CPU*, DecodedOp*)", "normal_jumpNB"},
        {"void forms::aluRegMem<forms::Add, unsigned char, forms::ContinueAs<Pass{}>, "
         "false>(CPU*, DecodedOp*)",
         "forms::aluRegMem"},
        {"void (anonymous namespace)::lockedWithReg<&(common_xchge16r16_lock(CPU*, unsigned "
         "int, unsigned int))>(CPU*, DecodedOp*)",
         "lockedWithReg"},
        {"void simd::regReg<&common_paddbMmx, false>(CPU*, DecodedOp*)", "simd::regReg"},
        {"(anonymous namespace)::Forms<int>::run(CPU*, DecodedOp*)", "Forms::run"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(columnName(c.demangled), c.column) << c.demangled;
}

}  // namespace
