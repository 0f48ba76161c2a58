// Downloads and verifies one signed package with the update service's own
// code, and reports how long each phase took and the peak resident size.
//   bench-updater URL SIGNATURE_FILE PUBLIC_KEY_FILE
// Prints one JSON line: {"bytes":N,"download_s":..,"verify_s":..,"max_rss_kb":..}

#include "services/updater/updater.h"

#include <sodium.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

using namespace orvane;
using namespace orvane::updater;

namespace {

// Reads the key and signature files, base64-encodes both and hands them with the URL to
// Updater::download, which main waits for. The "Finished" event splits the run: the time up to it
// is reported as download, the time from it until the call returns as verification.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& text) {
    // The length macro counts the terminating NUL: 3 bytes need 5 characters here, and the resize
    // below cuts the string to the 4 that are text.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL SIGNATURE_FILE PUBLIC_KEY_FILE\n", argv[0]);
        return 2;
    }
    if (sodium_init() < 0)
        return 1;
    Settings settings;
    settings.pubkey = base64(read_file(argv[3]));
    settings.insecure_transport = true;
    Updater updater(settings, PackageKind::AppImage, SemVer::parse("0.1.0").value());

    OfferedUpdate update;
    update.download_url = argv[1];
    update.signature = base64(read_file(argv[2]));

    using Clock = std::chrono::steady_clock;
    // A steady clock, so a change of the system time during the run cannot distort the phases.
    auto start = Clock::now();
    // Written by the callback and read after download has returned.
    Clock::time_point finished;
    auto package = updater.download(update, {}, [&](const Json& event) {
        if (event["event"] == "Finished")
            finished = Clock::now();
    });
    auto done = Clock::now();
    if (!package) {
        std::fprintf(stderr, "download failed: %s\n", package.error().message.c_str());
        return 1;
    }
    // ru_maxrss is the peak of the whole process so far, in kilobytes on Linux, so it covers
    // download and verification together.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"bytes\":%zu,\"download_s\":%.4f,\"verify_s\":%.4f,\"max_rss_kb\":%ld}\n",
                package.value()->bytes.size(), std::chrono::duration<double>(finished - start).count(),
                std::chrono::duration<double>(done - finished).count(), usage.ru_maxrss);
    return 0;
}
