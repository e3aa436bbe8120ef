// Test fixture: keeps a copy of every heap block released while a watch is
// running, so a test can look for secrets that were not wiped before release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starts recording released blocks (their whole usable size).
void free_watch_start();

// Stops recording and hands back the copies.
std::vector<std::vector<uint8_t>> free_watch_stop();

// True when some recorded block holds the needle anywhere.
bool blocks_contain(const std::vector<std::vector<uint8_t>>& blocks, const std::vector<uint8_t>& needle);
bool blocks_contain(const std::vector<std::vector<uint8_t>>& blocks, const std::string& needle);
