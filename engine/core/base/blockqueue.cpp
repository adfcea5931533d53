#include "base/blockqueue.h"

#include <cstdlib>
#include <cstring>

namespace qen {

bool BLOCKQUEUE::construct(uint32_t minimumBlocks, uint32_t recordsInBlock, uint32_t recordBytes)
{
    blockArray.init(minimumBlocks ? minimumBlocks : 1, sizeof(uint8_t*));
    blocks = nullptr;
    blockCount = headBlock = tailBlock = headPos = tailPos = count = 0;
    recordsPerBlock = recordsInBlock;
    recordSize = recordBytes;
    minBlocks = minimumBlocks;
    for (uint32_t i = 0; i < minimumBlocks; ++i) {
        if (!appendBlock())
            return false;
    }
    return true;
}

// Grows the chain by one block at its end.
bool BLOCKQUEUE::appendBlock()
{
    const uint64_t bytes = uint64_t{recordsPerBlock} * recordSize;
    if (bytes == 0 || bytes > SIZE_MAX)
        return false;
    auto* array = static_cast<uint8_t**>(blockArray.reserve(blockCount + 1));
    if (!array)
        return false;
    blocks = array;
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (!block)
        return false;
    blocks[blockCount++] = block;
    return true;
}

void BLOCKQUEUE::setBlockCount(uint32_t n)
{
    blockCount = n;
    if (auto* array = static_cast<uint8_t**>(blockArray.reserve(n)))
        blocks = array;
}

bool BLOCKQUEUE::push(const void* record)
{
    // A block that could not be made at the end of the previous push is made now.
    if (tailBlock >= blockCount && !appendBlock())
        return false;
    std::memcpy(blocks[tailBlock] + size_t{tailPos} * recordSize, record, recordSize);
    ++count;
    if (++tailPos == recordsPerBlock) {
        tailPos = 0;
        if (++tailBlock == blockCount)
            appendBlock();
    }
    return true;
}

bool BLOCKQUEUE::peek(void* out)
{
    if (empty()) {
        headBlock = tailBlock = headPos = tailPos = 0;
        return false;
    }
    std::memcpy(out, blocks[headBlock] + size_t{headPos} * recordSize, recordSize);
    return true;
}

bool BLOCKQUEUE::advance()
{
    if (empty())
        return false;
    if (++headPos == recordsPerBlock) {
        headPos = 0;
        uint8_t* retired = blocks[headBlock];
        if (blockCount <= minBlocks) {
            // The blocks up to the tail move down one place and the drained block becomes
            // the first spare one, the next the tail fills: a queue that holds little keeps
            // to the same few blocks, whose pages are already in use, rather than walking
            // through every block it keeps (the spare ones stay untouched until needed).
            const uint32_t last = tailBlock < blockCount ? tailBlock : blockCount - 1;
            std::memmove(&blocks[headBlock], &blocks[headBlock + 1],
                         size_t{last - headBlock} * sizeof(uint8_t*));
            blocks[last] = retired;
        } else {
            std::memmove(&blocks[headBlock], &blocks[headBlock + 1],
                         size_t{blockCount - headBlock - 1} * sizeof(uint8_t*));
            std::free(retired);
            setBlockCount(blockCount - 1);
        }
        --tailBlock;
    }
    if (count > 0)
        --count;
    return true;
}

bool BLOCKQUEUE::pop(void* out)
{
    return peek(out) && advance();
}

void BLOCKQUEUE::clear()
{
    for (uint32_t i = minBlocks; i < blockCount; ++i)
        std::free(blocks[i]);
    if (blockCount > minBlocks)
        setBlockCount(minBlocks);
    headBlock = tailBlock = headPos = tailPos = count = 0;
}

void BLOCKQUEUE::destroy()
{
    for (uint32_t i = 0; i < blockCount; ++i)
        std::free(blocks[i]);
    blockArray.free();
    blocks = nullptr;
    blockCount = headBlock = tailBlock = headPos = tailPos = count = 0;
}

}  // namespace qen
