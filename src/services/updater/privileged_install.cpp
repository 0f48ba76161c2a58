#include "services/updater/privileged_install.h"

#include "base/glib_ptr.h"
#include "base/logger.h"
#include "base/os_error.h"
#include "base/process_io.h"
#include "base/scratch_dir.h"
#include "base/unique_fd.h"
#include "base/user_environment.h"
#include "base/xdg.h"
#include "services/updater/install.h"

#include <gio/gio.h>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvane::updater {

namespace {

constexpr std::string_view kLogTarget = "orvane_updater";

// Creates path (replacing nothing), writes data, closes.
Status write_new_file(const fs::path& path, std::span<const std::uint8_t> data, mode_t mode, int flags) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
    if (!fd)
        return os_error(errno);
    ORVANE_TRY_VOID(write_all(fd.get(), data));
    return fd.close();
}

using GSubprocessRef = GRef<GSubprocess>;

Result<GSubprocessRef> start(const std::vector<std::string>& argv, GSubprocessFlags flags) {
    std::vector<const char*> args;
    for (const auto& a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    GRef<GSubprocessLauncher> launcher(g_subprocess_launcher_new(flags));
    GStrvPtr environment = user_environment::for_programs();
    g_subprocess_launcher_set_environ(launcher.get(), environment.get());
    GErrorPtr error;
    GSubprocess* proc = g_subprocess_launcher_spawnv(launcher.get(), args.data(), out_ptr(error));
    if (!proc)
        return make_error(error_message(error));
    return GSubprocessRef(proc);
}

bool exited_zero(GSubprocess* proc) {
    return g_subprocess_get_if_exited(proc) && g_subprocess_get_exit_status(proc) == 0;
}

// A password from a dialog program: its trimmed standard output when it
// exits with status 0.
std::optional<std::string> ask_password(const std::vector<std::string>& argv) {
    auto proc = start(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    if (!proc)
        return std::nullopt;
    GBytes* raw = nullptr;
    GErrorPtr error;
    bool ok = g_subprocess_communicate(proc->get(), nullptr, nullptr, &raw, nullptr, out_ptr(error));
    GBytesPtr out(raw);
    if (!ok || !exited_zero(proc->get()))
        return std::nullopt;
    gsize size = 0;
    const char* data = out ? static_cast<const char*>(g_bytes_get_data(out.get(), &size)) : "";
    GCharPtr valid(g_utf8_make_valid(data, static_cast<gssize>(size)));
    std::string text(valid.get());
    sodium_memzero(valid.get(), text.size());
    size_t begin = text.find_first_not_of(" \t\r\n\f\v");
    size_t end = text.find_last_not_of(" \t\r\n\f\v");
    std::string password = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    sodium_memzero(text.data(), text.size());
    return password;
}

// The secret is wiped from memory when it goes.
struct Secret {
    std::string text;
    ~Secret() { sodium_memzero(text.data(), text.size()); }
};

// One line of POSIX sh. The copy lives in a fresh 0700 directory in /tmp,
// whose sticky bit keeps other users from renaming it away; TMPDIR is not
// trusted here. A status of 126 or 127 from the tool is never passed on, so
// those always mean the authentication's.
constexpr std::string_view kPrivilegedScript =
    "set -u; digest=$1; tool=$2; option=$3; extension=$4; source=$5; umask 077; "
    "dir=$(mktemp -d /tmp/orvane-root-update.XXXXXX) || exit 70; trap 'rm -rf \"$dir\"' EXIT; "
    "copy=\"$dir/package.$extension\"; cat -- \"$source\" >\"$copy\" || exit 70; "
    "sum=$(sha256sum -- \"$copy\") || exit 70; [ \"${sum%% *}\" = \"$digest\" ] || exit 73; "
    "\"$tool\" \"$option\" \"$copy\" 2>\"$dir/errors\"; status=$?; cat -- \"$dir/errors\" >&2; "
    "[ \"$status\" -eq 0 ] && exit 0; "
    "grep -qiE 'frontend lock|database is locked|locked by another process|transaction lock' -- \"$dir/errors\" "
    "&& exit 74; exit 75";

constexpr std::string_view kInstallFailed = "Failed to install package";

// How a run of the privileged step ended: its exit status (-1 for a signal),
// or the error that kept it from starting.
struct StepRun {
    std::optional<int> status;
    std::string start_error;
};

Result<StepRun> run_status(const std::vector<std::string>& argv, GSubprocessFlags flags,
                           const std::string* password = nullptr) {
    auto proc = start(argv, flags);
    if (!proc)
        return StepRun{std::nullopt, proc.error().message};
    GErrorPtr error;
    bool ok = false;
    if (password) {
        Secret line{*password + "\n"};
        GBytesPtr input(g_bytes_new(line.text.data(), line.text.size()));
        GBytes* out = nullptr;
        GBytes* err = nullptr;
        ok = g_subprocess_communicate(proc->get(), input.get(), nullptr, &out, &err, out_ptr(error));
        GBytesPtr out_holder(out), err_holder(err);
    } else {
        ok = g_subprocess_wait(proc->get(), nullptr, out_ptr(error));
    }
    if (!ok)
        return make_error(error_message(error));
    if (!g_subprocess_get_if_exited(proc->get()))
        return StepRun{-1, {}};
    return StepRun{g_subprocess_get_exit_status(proc->get()), {}};
}

// What the privileged step's own statuses mean to the user.
Error privileged_failure(int status, const PackageTool& tool) {
    switch (status) {
    case kNoPrivateCopy:
        return failed_at(InstallStep::PrivateCopy,
                         make_error(std::string(kInstallFailed) + ": no private copy of the package could be made"));
    case kDigestMismatch:
        return failed_at(InstallStep::Digest,
                         make_error(std::string(kInstallFailed) +
                                    ": the package file changed after it was verified; nothing was installed"));
    case kToolLockHeld:
        return failed_at(
            InstallStep::PackageTool,
            make_error(std::string(kInstallFailed) + ": " + tool.tool +
                       " lock held: another program is installing software; try again once it has finished"));
    default: return failed_at(InstallStep::PackageTool, make_error(std::string(kInstallFailed)));
    }
}

bool is_step_status(int status) {
    return status == 0 || (status >= kNoPrivateCopy && status <= kToolFailed);
}

// What a run of sudo settles: the install's outcome when the step ran or sudo
// could not start; nothing when sudo itself refused.
std::optional<Status> sudo_outcome(const StepRun& run, std::string_view how, const std::string& path,
                                   const PackageTool& tool) {
    if (!run.status)
        return Status(failed_at(InstallStep::Authenticate, make_error(run.start_error)));
    if (*run.status == 0) {
        ORVANE_DEBUG(kLogTarget, "installed ", path, " with ", how);
        return Status();
    }
    if (is_step_status(*run.status))
        return Status(privileged_failure(*run.status, tool));
    return std::nullopt;
}

// A helper on the way to administrator rights that could not be waited for.
Result<StepRun> authenticating(Result<StepRun> run) {
    if (!run)
        return failed_at(InstallStep::Authenticate, run.take_error());
    return run;
}

} // namespace

bool is_deb_package(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kMagic = "!<arch>\ndebian-binary";
    return bytes.size() >= kMagic.size() && std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) == 0;
}

bool is_rpm_package(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 97 && bytes[0] == 0xED && bytes[1] == 0xAB && bytes[2] == 0xEE && bytes[3] == 0xDB;
}

std::string_view privileged_install_script() {
    return kPrivilegedScript;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

Result<std::string> read_package_version(std::span<const std::uint8_t> bytes, const PackageTool& tool) {
    UniqueFd fd(::memfd_create("orvane-update-package", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        return os_error(errno);
    ORVANE_TRY_VOID(write_all(fd.get(), bytes));
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::lseek(fd.get(), 0, SEEK_SET) != 0)
        return os_error(errno);
    std::vector<std::string> argv = tool.tool == "rpm"
                                        ? std::vector<std::string>{"rpm", "-qp", "--qf", "%{VERSION}", "/dev/fd/3"}
                                        : std::vector<std::string>{"dpkg-deb", "-f", "/dev/fd/3", "Version"};
    GRef<GSubprocessLauncher> launcher(g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    GStrvPtr environment = user_environment::for_programs();
    g_subprocess_launcher_set_environ(launcher.get(), environment.get());
    // dpkg-deb unpacks the control member under TMPDIR; one that cannot take
    // a directory is passed over for the package file too, so not here
    // either.
    if (const char* tmpdir = env("TMPDIR"); tmpdir && !g_file_test(tmpdir, G_FILE_TEST_IS_DIR))
        g_subprocess_launcher_unsetenv(launcher.get(), "TMPDIR");
    int child_fd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (child_fd < 0)
        return os_error(errno);
    g_subprocess_launcher_take_fd(launcher.get(), child_fd, 3);
    std::vector<const char*> args;
    for (const auto& a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    GErrorPtr error;
    GRef<GSubprocess> proc(g_subprocess_launcher_spawnv(launcher.get(), args.data(), out_ptr(error)));
    if (!proc)
        return make_error(std::string(kVersionUnread) + ": " + error_message(error));
    GBytes* raw = nullptr;
    bool ok = g_subprocess_communicate(proc.get(), nullptr, nullptr, &raw, nullptr, out_ptr(error));
    GBytesPtr out(raw);
    if (!ok)
        return make_error(std::string(kVersionUnread) + ": " + error_message(error));
    gsize size = 0;
    const char* data = out ? static_cast<const char*>(g_bytes_get_data(out.get(), &size)) : "";
    std::string version(data, size);
    while (!version.empty() && (version.back() == '\n' || version.back() == ' '))
        version.pop_back();
    if (!exited_zero(proc.get()) || version.empty())
        return make_error(std::string(kVersionUnread));
    return version;
}

Status install_with_privileges(std::span<const std::uint8_t> bytes, const PackageTool& tool, const fs::path& target) {
    std::optional<ScratchDir> dir;
    fs::path package;
    for (const auto& location : temp_locations(target)) {
        auto made = ScratchDir::create(location, package_dir_prefix(tool.extension));
        if (!made)
            continue;
        fs::path file = made->path() / ("package." + tool.extension);
        if (!write_new_file(file, bytes, 0644, O_EXCL))
            continue; // the scratch directory goes with `made`
        dir.emplace(std::move(made).value());
        package = file;
        break;
    }
    if (!dir)
        return failed_at(InstallStep::Scratch, make_error("failed to create temporary directory"));

    // The file above is the user's and may be swapped while a password is
    // asked for; the step installs only a copy with the verified digest.
    const std::string path = package.string();
    const std::vector<std::string> step = {"/bin/sh",
                                           "-c",
                                           std::string(kPrivilegedScript),
                                           "orvane-update",
                                           sha256_hex(bytes),
                                           tool.tool,
                                           tool.option,
                                           tool.extension,
                                           path};
    auto with = [&](std::vector<std::string> front) {
        front.insert(front.end(), step.begin(), step.end());
        return front;
    };

    // pkexec's own statuses: 126 when the user dismissed the dialog, 127 when
    // authentication failed or was refused. Either ends the install: no
    // further prompt follows one the user has answered.
    auto pkexec = ORVANE_TRY(authenticating(run_status(with({"pkexec"}), G_SUBPROCESS_FLAGS_STDIN_INHERIT))).status;
    if (pkexec) {
        if (*pkexec == 0) {
            ORVANE_DEBUG(kLogTarget, "installed ", path, " with pkexec");
            return {};
        }
        if (*pkexec == 126 || *pkexec == 127)
            return failed_at(InstallStep::Authenticate,
                             make_error(std::string(kInstallFailed) + ": authentication was dismissed or refused"));
        return privileged_failure(*pkexec, tool);
    }

    std::optional<std::string> password = ask_password({"zenity", "--password", "--title=Authentication Required",
                                                        "--text=Enter your password to install the update:"});
    if (!password)
        password = ask_password({"kdialog", "--password", "Enter your password to install the update:"});
    if (password) {
        Secret secret{std::move(*password)};
        auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                   G_SUBPROCESS_FLAGS_STDERR_PIPE);
        auto run = ORVANE_TRY(authenticating(run_status(with({"sudo", "-S"}), flags, &secret.text)));
        if (auto settled = sudo_outcome(run, "GUI sudo", path, tool))
            return std::move(*settled);
        // Else sudo itself refused, a wrong password most likely.
    }

    // The last try never asks: it works only where sudo needs no password
    // now, and never waits on a terminal no one watches.
    auto last = ORVANE_TRY(authenticating(run_status(with({"sudo", "-n"}), G_SUBPROCESS_FLAGS_STDIN_INHERIT)));
    if (auto settled = sudo_outcome(last, "sudo", path, tool))
        return std::move(*settled);
    // sudo itself refused: no way to administrator rights was left.
    return failed_at(InstallStep::Authenticate, make_error(std::string(kInstallFailed)));
}

} // namespace orvane::updater
