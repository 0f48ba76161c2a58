// The small files the shell keeps across runs: read whole, written whole.

#include "base/kept_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// Checks that text written to a file comes back unchanged, that a missing file counts as empty
// success, and that failures carry a message. Each test works under a Folder, named by process id
// and removed both before and after use. Its constructor leaves the directory absent, so the first
// write has to create the missing parents itself.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("orvane-kept-" + std::to_string(getpid()));
    Folder() { fs::remove_all(path); }
    ~Folder() { fs::remove_all(path); }
};

} // namespace

TEST(KeptFile, AMissingFileIsNoTextAndAWrittenOneReadsBackWhole) {
    Folder folder;
    const fs::path file = folder.path / "deeper" / "state.json";
    auto missing = read_kept_file(file);
    ASSERT_TRUE(missing.ok()) << missing.error().message;
    EXPECT_FALSE(missing.value().has_value());

    // The length of 12 counts 7 bytes of JSON, the zero byte and 4 of "tail"; without it the
    // string would end at the zero byte.
    ASSERT_TRUE(write_kept_file(file, std::string("{\"a\":1}\0tail", 12)).ok());
    auto read = read_kept_file(file);
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_TRUE(read.value().has_value());
    EXPECT_EQ(**read, std::string("{\"a\":1}\0tail", 12));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Shorter than the 12 bytes already there, so leftovers of the old text would show in the read
    // below.
    ASSERT_TRUE(write_kept_file(file, "short").ok());
    EXPECT_EQ(**read_kept_file(file), "short");
}

TEST(KeptFile, WhatCannotBeReadOrWrittenIsAnErrorThatSaysWhy) {
    Folder folder;
    fs::create_directories(folder.path / "a-folder");
    auto read = read_kept_file(folder.path / "a-folder");
    ASSERT_FALSE(read.ok());
    EXPECT_FALSE(read.error().message.empty());
    // A file where its folder should be.
    std::ofstream(folder.path / "blocker") << "x";
    auto written = write_kept_file(folder.path / "blocker" / "state.json", "text");
    ASSERT_FALSE(written.ok());
    EXPECT_FALSE(written.error().message.empty());
}
