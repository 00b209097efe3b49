// The /login step and the reading of kick messages.
#include <algorithm>

#include "afk/session.hpp"
#include "session_internal.hpp"

namespace afk {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kWrongPassword =
    "Şifre yanlış. Tekrar denenmeyecek; şifreyi düzeltip yeniden bağlan.";
constexpr std::string_view kTwoFactor = "2FA açık hesaplar desteklenmiyor";
constexpr std::string_view kNotRegistered = "Bu hesap kayıtlı değil. Önce oyuna girip kayıt ol.";

// Case-insensitive matching does not fold the dotted capital I to i.
std::string replace_dotted_capital_i(std::string_view s) {
    static constexpr std::string_view kDottedI = "\xC4\xB0";  // U+0130
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, kDottedI.size(), kDottedI) == 0) {
            out.push_back('i');
            i += kDottedI.size();
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

}  // namespace

void Session::begin_login_step() {
    push_event_line("Sunucuya bağlanıldı");
    phase_ = Phase::AwaitLogin;
    phase_deadline_ = now_.mono + 8s;
    phase_password_sent_ = false;
    publish_status(BotState::authenticating, "Giriş bekleniyor…");
}

void Session::check_login_text(std::string_view raw, bool system) {
    if (phase_ != Phase::AwaitLogin || routing_info_received_) return;
    if (trim_white_space(raw).empty()) return;
    const std::string text = replace_dotted_capital_i(raw);
    const auto& p = phrases_;
    if (system) {
        if (phase_password_sent_ && p.wrong_password.matches(text)) {
            set_end(EndReason::fatal(std::string(kWrongPassword)));
            return;
        }
        if (p.two_factor.matches(text)) {
            set_end(EndReason::fatal(std::string(kTwoFactor)));
            return;
        }
        if (p.not_registered.matches(text)) {
            set_end(EndReason::fatal(std::string(kNotRegistered)));
            return;
        }
    }
    if (p.login_success.matches(text)) {
        if (phase_password_sent_) login_confirmed_ = true;
        push_event_line("Giriş başarılı");
        phase_ = Phase::LoginDone;
        phase_deadline_ = now_.mono + 5s;
        publish_status(BotState::authenticating, "Giriş başarılı, sunucuya aktarılıyor…");
        return;
    }
    if (!phase_password_sent_ && p.login_prompt.matches(text)) send_login();
}

void Session::send_login() {
    std::string password;
    if (acct_.password) password = sanitize_secret(acct_.password->str());
    if (password.empty()) {
        wipe(password);
        set_end(EndReason::fatal("Şifre girilmemiş"));
        return;
    }
    std::string command = "login ";
    command.reserve(command.size() + password.size());
    command += password;
    wipe(password);
    reserve_for_secret(command.size());
    send(play::c2s::ChatCommand{command});
    wipe(command);
    password_sent_ = true;
    push_event_line("Giriş komutu gönderildi (/login ••••)");
    phase_ = Phase::AwaitLogin;
    phase_deadline_ = now_.mono + 10s;
    phase_password_sent_ = true;
    publish_status(BotState::authenticating, "Şifre gönderildi, onay bekleniyor…");
}

void Session::run_phase_deadline() {
    switch (phase_) {
        case Phase::AwaitLogin:
            if (phase_deadline_ && now_.mono >= *phase_deadline_) {
                push_event_line(phase_password_sent_
                                    ? "Giriş onayı gelmedi; devam ediliyor"
                                    : "Giriş istemi gelmedi; oturum açık varsayılıyor");
                start_navigation();
            }
            break;
        case Phase::LoginDone:
            if (phase_deadline_ && now_.mono >= *phase_deadline_) start_navigation();
            break;
        case Phase::Navigating: navigating_tick(); break;
        case Phase::AwaitRouting:
            if (phase_deadline_ && now_.mono >= *phase_deadline_) {
                proxy_managed_ = false;
                push_event_line("Sunucudan aktarma bilgisi gelmedi; hedef komutlarıyla gidiliyor");
                start_navigation();
            }
            break;
        case Phase::Idle:
        case Phase::Online: break;
    }
}

void Session::classify_kick(const mc::Spans& reason) {
    mc::Spans masked = mask_secrets(acct_.secrets, reason);
    const std::string summary = kick_summary(mc::plain_text(masked));

    mc::Spans line;
    line.reserve(masked.size() + 1);
    line.push_back(mc::Span{"Atıldı: ", {}});
    line.insert(line.end(), masked.begin(), masked.end());
    push_line(ChatKind::event, std::move(line));

    const std::string lower = unicode_lower(replace_dotted_capital_i(summary));
    const auto& p = phrases_;
    auto contains = [&](std::string_view needle) {
        return lower.find(needle) != std::string::npos;
    };
    static constexpr std::string_view kRefusals[] = {
        "harfleri farklı",
        "izin verilmeyen karakter",
        "bir şifresi yok",
        "yeni kayıtlar şu anda kapalı",
        "başka biri tarafından kaydedildi",
        "uyumsuz istemci",
        "outdated client",
        "outdated server",
        "incompatible client",
        "unsupported client",
        "invalid username",
        "geçersiz kullanıcı adı",
    };
    if (contains("afk hesap sınırı")) {
        set_end(EndReason::fatal("Bu bağlantıdan açılabilecek AFK hesap sınırı doldu."));
    } else if (contains("güncellemen gerekiyor")) {
        set_end(EndReason::fatal("Uygulamanın yeni sürümünü indirmen gerekiyor."));
    } else if (p.banned.matches(lower)) {
        set_end(EndReason::fatal("Yasaklı: " + summary));
    } else if (p.wrong_password.matches(lower)) {
        set_end(EndReason::fatal(std::string(kWrongPassword)));
    } else if (p.two_factor.matches(lower)) {
        set_end(EndReason::fatal(std::string(kTwoFactor)));
    } else if (std::any_of(std::begin(kRefusals), std::end(kRefusals), contains)) {
        set_end(EndReason::fatal(summary));
    } else if (p.not_registered.matches(lower)) {
        set_end(EndReason::fatal(std::string(kNotRegistered)));
    } else {
        set_end(EndReason::disconnected(summary.empty() ? "Atıldı" : "Atıldı: " + summary));
    }
}

}  // namespace afk
