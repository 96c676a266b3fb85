// The parts of a file that hold data, so that copying a file with holes neither reads nor keeps
// the holes.
#pragma once

#include <cstdint>
#include <vector>

namespace DatabaseFile {

struct Extent {
    std::uint64_t offset;
    std::uint64_t length;
};

// The ranges of [0, size) of fd that hold data, in rising order: holes are left out where the
// file system tells them (SEEK_DATA, SEEK_HOLE), elsewhere the whole file is one range. Moves
// fd's offset: give it a descriptor of its own.
void dataExtents(int fd, std::uint64_t size, std::vector<Extent>& out);

// Makes [from, to) of fd read as zeros, touching only what holds data there: holes are punched
// where the file system can, zeros written elsewhere. Leaves fd's offset where it was.
bool clearRange(int fd, std::uint64_t from, std::uint64_t to);

// Writes size bytes at offset, all of them or false.
bool writeAllAt(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset);
// Reads size bytes at offset, all of them or false (the file ending early included).
bool readAllAt(int fd, unsigned char* bytes, std::size_t size, std::uint64_t offset);

}  // namespace DatabaseFile
