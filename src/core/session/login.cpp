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
    enter(AwaitLogin{now_.mono + 8s, false});
    publish_status(BotState::authenticating, "Giriş bekleniyor…");
}

void Session::check_login_text(std::string_view raw, bool system) {
    const auto* login = std::get_if<AwaitLogin>(&phase_);
    if (!login || routing_info_received_) return;
    const bool password_sent = login->password_sent;
    if (trim_white_space(raw).empty()) return;
    const std::string text = replace_dotted_capital_i(raw);
    const auto& p = phrases_;
    if (system) {
        if (password_sent && p.wrong_password.matches(text)) {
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
        if (password_sent) login_confirmed_ = true;
        push_event_line("Giriş başarılı");
        enter(LoginDone{now_.mono + 5s});
        publish_status(BotState::authenticating, "Giriş başarılı, sunucuya aktarılıyor…");
        return;
    }
    if (!password_sent && p.login_prompt.matches(text)) send_login();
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
    enter(AwaitLogin{now_.mono + 10s, true});
    publish_status(BotState::authenticating, "Şifre gönderildi, onay bekleniyor…");
}

void Session::run_phase_deadline() {
    if (auto* login = std::get_if<AwaitLogin>(&phase_)) {
        if (now_.mono >= login->deadline) {
            push_event_line(login->password_sent
                                ? "Giriş onayı gelmedi; devam ediliyor"
                                : "Giriş istemi gelmedi; oturum açık varsayılıyor");
            start_navigation();
        }
    } else if (auto* done = std::get_if<LoginDone>(&phase_)) {
        if (now_.mono >= done->deadline) start_navigation();
    } else if (auto* nav = std::get_if<Navigating>(&phase_)) {
        navigating_tick(*nav);
    } else if (auto* routing = std::get_if<AwaitRouting>(&phase_)) {
        if (routing->deadline && now_.mono >= *routing->deadline) {
            proxy_managed_ = false;
            push_event_line("Sunucudan aktarma bilgisi gelmedi; hedef komutlarıyla gidiliyor");
            start_navigation();
        }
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
    // The user logged in from the game. The translation key
    // multiplayer.disconnect.duplicate_login renders as the first of these.
    static constexpr std::string_view kDuplicateLogin[] = {
        "başka bir yerden giriş yaptın",
        "logged in from another location",
    };
    // A network that refuses a second login while the first one lasts.
    static constexpr std::string_view kAlreadyConnected[] = {
        "already connected",
        "zaten bağlı",
        "zaten oyunda",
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
    } else if (std::any_of(std::begin(kDuplicateLogin), std::end(kDuplicateLogin), contains)) {
        set_end(EndReason::game_kick(GameKick::duplicate_login, "Atıldı: " + summary));
    } else if (std::any_of(std::begin(kAlreadyConnected), std::end(kAlreadyConnected), contains)) {
        set_end(EndReason::game_kick(GameKick::already_connected, "Atıldı: " + summary));
    } else {
        set_end(EndReason::disconnected(summary.empty() ? "Atıldı" : "Atıldı: " + summary));
    }
}

}  // namespace afk
