#include "afk/secret.hpp"

#include <openssl/crypto.h>

namespace afk {

void wipe(void* p, std::size_t n) {
    if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

void wipe(std::string& s) {
    // The whole capacity: a shorter value may sit over an older, longer one.
    wipe(s.data(), s.capacity());
    s.clear();
}

void wipe(std::vector<unsigned char>& v) {
    wipe(v.data(), v.capacity());
    v.clear();
}

}  // namespace afk
