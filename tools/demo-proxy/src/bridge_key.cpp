#include "demoproxy/bridge_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace demoproxy {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

Pkey pkey_from_seed(Bytes seed) {
    if (seed.size() != 32) fail("Ed25519 private key must be 32 bytes");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) fail("EVP_PKEY_new_raw_private_key failed");
    return key;
}

KeyPair pair_of(EVP_PKEY* key) {
    KeyPair pair;
    pair.private_key.resize(32);
    std::size_t priv_len = 32;
    std::size_t pub_len = 32;
    if (EVP_PKEY_get_raw_private_key(key, pair.private_key.data(), &priv_len) != 1 ||
        priv_len != 32 || EVP_PKEY_get_raw_public_key(key, pair.public_key.data(), &pub_len) != 1 ||
        pub_len != 32)
        fail("not an Ed25519 key");
    return pair;
}

Pkey generate() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        fail("Ed25519 key generation failed");
    return Pkey(raw);
}

void write_file(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    // Created with its final mode so the key is never readable by others.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) fail(path.string() + ": " + std::strerror(errno));
    ::fchmod(fd, mode);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            fail(path.string() + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) fail(path.string() + ": " + std::strerror(errno));
}

}  // namespace

KeyPair generate_key_pair() {
    return pair_of(generate().get());
}

PublicKey public_key_of(Bytes private_key) {
    return pair_of(pkey_from_seed(private_key).get()).public_key;
}

Signature sign(Bytes private_key, Bytes message) {
    Pkey key = pkey_from_seed(private_key);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Signature sig{};
    std::size_t len = sig.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
        len != sig.size())
        fail("Ed25519 signing failed");
    return sig;
}

std::vector<std::uint8_t> signed_message(Bytes server_nonce, Bytes client_nonce,
                                         std::string_view brand_id, std::string_view user_name) {
    static constexpr std::string_view kDomain = "idlerelay/v1";
    std::vector<std::uint8_t> m(kDomain.begin(), kDomain.end());
    m.push_back(0);
    m.insert(m.end(), server_nonce.begin(), server_nonce.end());
    m.insert(m.end(), client_nonce.begin(), client_nonce.end());
    m.insert(m.end(), brand_id.begin(), brand_id.end());
    m.push_back(0);
    for (char c : user_name)
        m.push_back(static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return m;
}

std::string base64(Bytes bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

KeyPair load_or_create_key(const std::filesystem::path& dir) {
    const auto priv_path = dir / kPrivateKeyFile;
    const auto pub_path = dir / kPublicKeyFile;
    Pkey key;
    if (FILE* f = std::fopen(priv_path.c_str(), "re")) {
        key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
        std::fclose(f);
        if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
            fail(priv_path.string() + ": not an Ed25519 private key");
    } else {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) fail(dir.string() + ": " + ec.message());
        key = generate();
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                             nullptr) != 1)
            fail("cannot encode the private key");
        char* data = nullptr;
        long len = BIO_get_mem_data(bio.get(), &data);
        std::string pem(data, static_cast<std::size_t>(len));
        write_file(priv_path, pem, 0600);
        OPENSSL_cleanse(pem.data(), pem.size());
    }
    KeyPair pair = pair_of(key.get());
    // Rewritten every start so it always matches the private key.
    write_file(pub_path, base64(pair.public_key) + "\n", 0644);
    return pair;
}

}  // namespace demoproxy
