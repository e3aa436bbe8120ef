// Reader for the known-answer files in tests/data: blocks that start with a
// "[Name]" line, then "Field = value" lines; "#" starts a comment. Byte
// values are lower-case hex.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct VectorBlock {
    std::string name;
    std::map<std::string, std::string> fields;

    const std::string& at(const std::string& field) const { return fields.at(field); }
    bool has(const std::string& field) const { return fields.count(field) != 0; }
};

inline std::string trim_text(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// All blocks of a file under tests/data (the name is relative to it).
inline std::vector<VectorBlock> read_vector_file(const std::string& name)
{
    std::ifstream in(std::string(MORVIK_TEST_DATA_DIR) + "/" + name);
    if (!in)
        throw std::runtime_error("cannot open test data " + name);
    std::vector<VectorBlock> blocks;
    std::string line;
    while (std::getline(in, line)) {
        line = trim_text(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            blocks.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || blocks.empty())
            throw std::runtime_error("bad line in " + name + ": " + line);
        blocks.back().fields[trim_text(line.substr(0, eq))] = trim_text(line.substr(eq + 1));
    }
    return blocks;
}

inline std::vector<uint8_t> from_hex(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        throw std::runtime_error("odd hex length");
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

inline std::string to_hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::string to_hex(const std::vector<uint8_t>& v) { return to_hex(v.data(), v.size()); }
