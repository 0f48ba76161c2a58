// Build-time generator: turns the frontend directory, images and page scripts
// into C++ source so the shell reads nothing at run time.
//
//   embed assets OUT.cpp DIR [NAME=VALUE...] [+/PREFIX=DIR...]
//                                               asset table of DIR (and of more
//                                               directories under a key prefix);
//                                               %NAME% in HTML pages becomes VALUE
//   embed images OUT.cpp NAME=PNG...           32-bit RGBA images
//   embed texts OUT.cpp NAME=FILE...           text constants (page scripts)

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Must match web/assets.h.
const std::string kStyleNonceToken = "orvane-style-nonce-9c4e2b71d0a8f356";

[[noreturn]] void die(const std::string& message) {
    std::cerr << "embed: " << message << "\n";
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_if_changed(const fs::path& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream old;
        old << in.rdbuf();
        if (old.str() == text)
            return;
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        die("cannot write " + path.string());
}

std::string byte_array(const std::string& name, const std::string& bytes) {
    std::ostringstream out;
    out << "alignas(16) const std::uint8_t " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0)
            out << "\n    ";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    if (bytes.empty())
        out << "0";
    out << "\n};\n";
    return out.str();
}

std::string cpp_string(const std::string& text) {
    // A raw literal would need a delimiter that cannot occur; escaping is simpler.
    std::ostringstream out;
    out << '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case '\n': out << "\\n\"\n\""; break;
        case '\r': out << "\\r"; break;
        case '\t': out << "\\t"; break;
        case '?': out << "\\?"; break; // no trigraphs
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out << buf;
            } else {
                out << static_cast<char>(c);
            }
        }
    }
    out << '"';
    return out.str();
}

std::string compress(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0)
        size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        die("brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Gives every inline style element the style nonce token, and returns the
// hash sources of the inline scripts (those without a src attribute).
std::vector<std::string> prepare_html(std::string& html) {
    std::vector<std::string> hashes;
    std::string folded = lower(html);
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t open = folded.find('<', pos);
        if (open == std::string::npos)
            break;
        size_t close = folded.find('>', open);
        if (close == std::string::npos)
            break;
        std::string tag = folded.substr(open, close - open + 1);
        bool is_style = tag.rfind("<style", 0) == 0 &&
                        (tag.size() > 6 && (tag[6] == '>' || isspace(static_cast<unsigned char>(tag[6]))));
        bool is_script = tag.rfind("<script", 0) == 0 &&
                         (tag.size() > 7 && (tag[7] == '>' || isspace(static_cast<unsigned char>(tag[7]))));
        if (is_style && tag.find("nonce") == std::string::npos) {
            out += html.substr(pos, open + 6 - pos);
            out += " nonce=\"" + kStyleNonceToken + "\"";
            pos = open + 6;
            continue;
        }
        if (is_script && tag.find(" src") == std::string::npos) {
            size_t end = folded.find("</script", close);
            if (end == std::string::npos)
                die("unterminated inline script");
            hashes.push_back(sha256_source(html.substr(close + 1, end - close - 1)));
        }
        out += html.substr(pos, close + 1 - pos);
        pos = close + 1;
    }
    out += html.substr(pos);
    html = out;
    return hashes;
}

int assets(const fs::path& out_path, const std::vector<std::pair<std::string, fs::path>>& dirs,
           const std::map<std::string, std::string>& substitutions) {
    // (key, file) in key order.
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& [prefix, dir] : dirs)
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file())
                files.emplace_back(prefix + "/" + fs::relative(entry.path(), dir).generic_string(), entry.path());
    std::sort(files.begin(), files.end());

    std::ostringstream src;
    src << "// Generated at build time from the frontend directory. Do not edit.\n"
           "#include \"web/assets.h\"\n\nnamespace orvane::web {\nnamespace {\n\n";
    std::ostringstream table, hash_table, hash_lists;
    int index = 0;
    for (const auto& [key, file] : files) {
        std::string data = read_file(file);
        if (file.extension() == ".html") {
            for (const auto& [name, value] : substitutions) {
                std::string token = "%" + name + "%";
                for (size_t at = data.find(token); at != std::string::npos; at = data.find(token, at + value.size()))
                    data.replace(at, token.size(), value);
            }
            auto hashes = prepare_html(data);
            if (!hashes.empty()) {
                hash_lists << "const HashSource hashes" << index << "[] = {\n";
                for (const auto& h : hashes)
                    hash_lists << "    {HashKind::Script, " << cpp_string(h) << "},\n";
                hash_lists << "};\n";
                hash_table << "    {" << cpp_string(key) << ", hashes" << index << "},\n";
            }
        }
        std::string packed = compress(data);
        src << byte_array("asset" + std::to_string(index), packed);
        table << "    {" << cpp_string(key) << ", {asset" << index << ", " << packed.size() << "}, " << data.size()
              << "},\n";
        ++index;
    }
    src << hash_lists.str();
    src << "\nconst EmbeddedAsset kAssets[] = {\n" << table.str() << "};\n";
    if (hash_table.str().empty())
        src << "const PageHashes* const kHashes = nullptr;\nconst std::size_t kHashCount = 0;\n";
    else
        src << "const PageHashes kHashesArray[] = {\n"
            << hash_table.str()
            << "};\nconst PageHashes* const kHashes = kHashesArray;\n"
               "const std::size_t kHashCount = std::size(kHashesArray);\n";
    src << "\n} // namespace\n\nconst AssetTable& embedded_assets() {\n"
           "    static const AssetTable table(kAssets, std::span<const PageHashes>(kHashes, kHashCount));\n"
           "    return table;\n}\n\n} // namespace orvane::web\n";
    write_if_changed(out_path, src.str());
    return 0;
}

int images(const fs::path& out_path, const std::vector<std::pair<std::string, std::string>>& items) {
    std::ostringstream src;
    src << "// Generated at build time from the icon files. Do not edit.\n"
           "#include \"web/embedded_images.h\"\n\nnamespace orvane::embedded {\nnamespace {\n\n";
    std::ostringstream accessors;
    for (const auto& [name, path] : items) {
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
        if (!pixbuf)
            die("cannot load " + path + ": " + (error ? error->message : "?"));
        GdkPixbuf* rgba =
            gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba), stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        std::string bytes;
        for (int y = 0; y < h; ++y)
            bytes.append(reinterpret_cast<const char*>(pixels + y * stride), static_cast<size_t>(w) * 4);
        g_object_unref(rgba);
        g_object_unref(pixbuf);
        src << byte_array(name + "_rgba", bytes);
        accessors << "const config::Image& " << name << "() {\n    static const config::Image image{" << w << ", " << h
                  << ", " << name << "_rgba};\n    return image;\n}\n\n";
    }
    src << "\n} // namespace\n\n" << accessors.str() << "} // namespace orvane::embedded\n";
    write_if_changed(out_path, src.str());
    return 0;
}

int texts(const fs::path& out_path, const std::vector<std::pair<std::string, std::string>>& items) {
    std::ostringstream src;
    // The declarations come from the header the build writes for the same
    // scripts, so the two cannot drift apart.
    src << "// Generated at build time from the page scripts. Do not edit.\n"
           "#include \"texts/page_scripts.h\"\n\nnamespace orvane::embedded {\n\n";
    for (const auto& [name, path] : items)
        src << "const std::string_view " << name << " = " << cpp_string(read_file(path)) << ";\n\n";
    src << "} // namespace orvane::embedded\n";
    write_if_changed(out_path, src.str());
    return 0;
}

std::pair<std::string, std::string> split_pair(const std::string& arg) {
    auto eq = arg.find('=');
    if (eq == std::string::npos)
        die("expected NAME=VALUE, got " + arg);
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        die("usage: embed assets|images|texts OUT ...");
    if (sodium_init() < 0)
        die("libsodium failed to start");
    std::string mode = argv[1];
    fs::path out = argv[2];
    if (mode == "assets") {
        if (argc < 4)
            die("assets needs a directory");
        std::map<std::string, std::string> subst;
        std::vector<std::pair<std::string, fs::path>> dirs{{"", argv[3]}};
        for (int i = 4; i < argc; ++i) {
            if (argv[i][0] == '+')
                dirs.push_back(split_pair(argv[i] + 1));
            else
                subst.insert(split_pair(argv[i]));
        }
        return assets(out, dirs, subst);
    }
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 3; i < argc; ++i)
        items.push_back(split_pair(argv[i]));
    if (mode == "images")
        return images(out, items);
    if (mode == "texts")
        return texts(out, items);
    die("unknown mode " + mode);
}
