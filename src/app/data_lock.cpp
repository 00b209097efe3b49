#include <array>
#include <utility>

#include "afk/app/data_lock.hpp"

namespace afk::app {

namespace {

struct Kind {
    DataDirUser user;
    std::string_view word;  // in the lock file
    std::string_view text;  // in the message
};

constexpr std::array<Kind, 3> kKinds{{
    {DataDirUser::desktop, "desktop", "masaüstü programı"},
    {DataDirUser::headless, "headless", "ekransız mod"},
    {DataDirUser::host, "host", "geliştirme sunucusu tarn-host"},
}};

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

}  // namespace

std::string data_lock_holder(DataDirUser user, std::uint64_t pid) {
    for (const auto& k : kKinds)
        if (k.user == user) return std::to_string(pid) + " " + std::string(k.word) + "\n";
    return std::to_string(pid) + "\n";
}

std::string data_lock_refusal(const std::filesystem::path& dir, std::string_view holder) {
    std::string who;
    if (const auto nl = holder.find('\n'); nl != std::string_view::npos) {
        const std::string_view line = holder.substr(0, nl);
        const auto space = line.find(' ');
        const std::string_view pid = line.substr(0, space);
        if (space != std::string_view::npos && all_digits(pid) && pid.size() <= 19) {
            for (const auto& k : kKinds)
                if (line.substr(space + 1) == k.word)
                    who = " (" + std::string(k.text) + ", süreç " + std::string(pid) + ")";
        }
    }
    return "Bu veri klasörü zaten kullanılıyor" + who + ": " + dir.string() +
           ". Aynı hesaplar iki programda birden çalışamaz; önce onu kapatın.";
}

}  // namespace afk::app
