// Signatures made by the real minisign tool, checked by our verifier.
#include "afk/app/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "afk/base64.hpp"
#include "minisign_tool.hpp"

namespace afk::app {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_bytes(const fs::path& p, std::span<const std::uint8_t> bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string base64(std::span<const std::uint8_t> bytes) {
    return afk::encode_base64(bytes);
}

std::string base64(std::string_view text) {
    return base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines, const char* eol = "\n") {
    std::string out;
    for (const auto& l : lines)
        out += l + eol;
    return out;
}

// Replaces bytes [at, at + n) of the Base64 line `index` of a minisign file.
std::string patch_line(const std::string& file, std::size_t index, std::size_t at,
                       std::vector<std::uint8_t> with) {
    auto lines = split_lines(file);
    auto bytes = decode_base64(lines[index]).value();
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    lines[index] = base64(bytes);
    return join_lines(lines);
}

class Minisign : public test::MinisignSuite {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(make_keys({"a", "b"}));

        // Past one 64 KiB read chunk, so the streamed hash sees several
        // (where legacy signatures may cover that much).
        data_.resize(std::min<std::size_t>(200'000, kMinisignLegacyMaxBytes));
        std::uint32_t x = 12345;
        for (auto& b : data_)
            b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
        write_bytes(dir_ / "setup.bin", data_);

        const std::string sign = "-S -s " + test::tool_path(dir_ / "a.key") + " -m " +
                                 test::tool_path(dir_ / "setup.bin") + " -t \"release 1.0.1\" -x ";
        run(sign + test::tool_path(dir_ / "prehashed.minisig"));
        run("-l " + sign + test::tool_path(dir_ / "legacy.minisig"));
    }

    static std::string pub(const char* k) { return read_text(dir_ / (std::string(k) + ".pub")); }
    static std::string sig(const char* name) {
        return read_text(dir_ / (std::string(name) + ".minisig"));
    }

    static inline std::vector<std::uint8_t> data_;
};

const char* const kSigs[] = {"prehashed", "legacy"};

TEST(MinisignKeyId, PrintsLikeTheTool) {
    EXPECT_EQ(minisign_key_id_text({0xcf, 0x48, 0x59, 0x4c, 0xda, 0xcf, 0x18, 0x0a}),
              "A18CFDA4C5948CF");
    EXPECT_EQ(minisign_key_id_text({0x14, 0x9e, 0x00, 0xfd, 0x5e, 0x40, 0x67, 0x7e}),
              "7E67405EFD009E14");
    EXPECT_EQ(minisign_key_id_text({}), "0");
}

TEST_F(Minisign, ParsesWhatTheToolWrites) {
    const auto key = parse_minisign_public_key(pub("a"));
    ASSERT_TRUE(key) << key.error();
    // The tool names the key id in the public key's untrusted comment.
    EXPECT_EQ(split_lines(pub("a"))[0],
              "untrusted comment: minisign public key " + minisign_key_id_text(key->key_id));

    const auto pre = parse_minisign_signature(sig("prehashed"));
    const auto leg = parse_minisign_signature(sig("legacy"));
    ASSERT_TRUE(pre) << pre.error();
    ASSERT_TRUE(leg) << leg.error();
    EXPECT_TRUE(pre->prehashed);
    EXPECT_FALSE(leg->prehashed);
    EXPECT_EQ(pre->key_id, key->key_id);
    EXPECT_EQ(pre->trusted_comment, "release 1.0.1");
}

TEST_F(Minisign, GoodFileVerifiesInEveryForm) {
    const std::string key_file = pub("a");
    const std::string key_forms[] = {key_file, base64(key_file), split_lines(key_file)[1]};
    for (const char* name : kSigs) {
        const std::string s = sig(name);
        const std::string sig_forms[] = {s, base64(s), join_lines(split_lines(s), "\r\n")};
        for (const auto& k : key_forms) {
            for (const auto& sf : sig_forms) {
                const auto from_bytes = verify_minisign(k, sf, std::span(data_));
                ASSERT_TRUE(from_bytes) << name << ": " << from_bytes.error();
                EXPECT_EQ(from_bytes->trusted_comment, "release 1.0.1");
                const auto from_path = verify_minisign(k, sf, dir_ / "setup.bin");
                ASSERT_TRUE(from_path) << name << ": " << from_path.error();
            }
        }
    }
}

TEST_F(Minisign, TamperedFileFails) {
    std::vector<std::uint8_t> bad = data_;
    bad[bad.size() * 3 / 4] ^= 0x01;  // past the first read chunk where the file is that long
    write_bytes(dir_ / "tampered.bin", bad);
    std::vector<std::uint8_t> shorter(data_.begin(), data_.end() - 1);
    for (const char* name : kSigs) {
        const char* expected =
            "signature verification failed: the file does not match its signature";
        EXPECT_EQ(verify_minisign(pub("a"), sig(name), std::span(bad)).error(), expected) << name;
        EXPECT_EQ(verify_minisign(pub("a"), sig(name), std::span(shorter)).error(), expected);
        EXPECT_EQ(verify_minisign(pub("a"), sig(name), dir_ / "tampered.bin").error(), expected);
    }
}

TEST_F(Minisign, KeyIdMismatchIsReported) {
    const auto a = parse_minisign_public_key(pub("a")).value();
    const auto b = parse_minisign_public_key(pub("b")).value();
    ASSERT_NE(a.key_id, b.key_id);
    for (const char* name : kSigs) {
        EXPECT_EQ(verify_minisign(pub("b"), sig(name), std::span(data_)).error(),
                  "signature was made with key " + minisign_key_id_text(a.key_id) +
                      ", not with the trusted key " + minisign_key_id_text(b.key_id));
    }
}

TEST_F(Minisign, WrongKeyWithTheSameIdFails) {
    // Key b's bytes behind key a's id: only the Ed25519 check can tell.
    const auto a = parse_minisign_public_key(pub("a")).value();
    const std::string forged =
        patch_line(pub("b"), 1, 2, std::vector<std::uint8_t>(a.key_id.begin(), a.key_id.end()));
    for (const char* name : kSigs) {
        EXPECT_EQ(verify_minisign(forged, sig(name), std::span(data_)).error(),
                  "signature verification failed: the file does not match its signature");
    }
}

TEST_F(Minisign, TamperedTrustedCommentFails) {
    for (const char* name : kSigs) {
        auto lines = split_lines(sig(name));
        lines[2] = "trusted comment: release 9.9.9";
        EXPECT_EQ(verify_minisign(pub("a"), join_lines(lines), std::span(data_)).error(),
                  "signature verification failed: the trusted comment was altered");
        lines[2] = "trusted comment: release 1.0.1 ";
        EXPECT_FALSE(verify_minisign(pub("a"), join_lines(lines), std::span(data_)));
    }
}

TEST_F(Minisign, MalformedInputsAreRejected) {
    const std::string s = sig("prehashed");
    auto lines = split_lines(s);
    const std::vector<std::pair<std::string, std::string>> bad_sigs = {
        {"", "invalid signature: not a minisign signature file"},
        {"garbage", "invalid signature: not a minisign signature file"},
        {join_lines({lines[0], lines[1], lines[2]}), "invalid signature: the file is incomplete"},
        {join_lines({lines[0], lines[1], "release 1.0.1", lines[3]}),
         "invalid signature: the trusted comment line is missing"},
        {join_lines({lines[0], lines[1] + "=", lines[2], lines[3]}),
         "invalid signature: malformed signature line"},
        {join_lines({lines[0], lines[1].substr(4), lines[2], lines[3]}),
         "invalid signature: malformed signature line"},
        {join_lines({lines[0], lines[1], lines[2], lines[3].substr(0, 40)}),
         "invalid signature: malformed trusted comment signature"},
        {patch_line(s, 1, 0, {'E', 'e'}), "invalid signature: unsupported signature algorithm"},
    };
    for (const auto& [text, error] : bad_sigs) {
        EXPECT_EQ(verify_minisign(pub("a"), text, std::span(data_)).error(), error) << text;
    }

    const std::vector<std::pair<std::string, std::string>> bad_keys = {
        {"", "invalid public key: not a minisign public key"},
        {split_lines(pub("a"))[0], "invalid public key: the key line is missing"},
        {split_lines(pub("a"))[1].substr(1), "invalid public key: not a minisign public key"},
        {patch_line(pub("a"), 1, 0, {'E', 'D'}), "invalid public key: unsupported key algorithm"},
    };
    for (const auto& [text, error] : bad_keys) {
        EXPECT_EQ(verify_minisign(text, s, std::span(data_)).error(), error) << text;
    }
}

TEST_F(Minisign, UnreadableFileIsReported) {
    const auto r = verify_minisign(pub("a"), sig("prehashed"), dir_ / "missing.bin");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("cannot open " + (dir_ / "missing.bin").string() + ": ", 0), 0u)
        << r.error();
}

}  // namespace
}  // namespace afk::app
