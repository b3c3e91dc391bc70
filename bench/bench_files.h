// Scratch files for the micro benchmarks: a private temporary directory, removed at exit, and
// generators for the inputs the benchmarks read.
#pragma once

#include <cstddef>
#include <string>

namespace tarven::bench {

// The ways the lines of a generated file end, and what else they hold.
enum class LineShape {
  crLf,      // every line ends in CR LF
  lf,        // every line ends in an LF alone
  mixed,     // CR LF, LF and CR in turn
  nulEvery,  // CR LF, with a NUL byte after every byte of the line
};

// A file of `totalBytes` (rounded up to whole lines) of lines of `lineLength` bytes, ended as
// `shape` says; created once per process and name, in the scratch directory. Returns its path.
std::string lineFile(std::size_t lineLength, std::size_t totalBytes,
                     LineShape shape = LineShape::crLf);

// A file of `totalBytes` NUL bytes, made and named as lineFile's.
std::string nulFile(std::size_t totalBytes);

// The text of `count` regular messages: header, subject, one routing line, three body lines,
// "/EX", all ended with CR LF.
std::string messageText(std::size_t count);

// Writes `text` to a file named `name` in the scratch directory and returns its path.
std::string scratchFile(const std::string& name, const std::string& text);

}  // namespace tarven::bench
