// The Turkish templates of the translation keys a bot actually meets (chat
// formats, whispers, joins, kicks, deaths). Kept sorted by key (byte order)
// for a binary search without allocation.
#include <algorithm>
#include <array>
#include <string_view>

#include "mcproto/text.hpp"

namespace mc {

namespace {

struct Translation {
    std::string_view key;
    const char* text;
};

constexpr std::array kTranslations{
    Translation{"chat.disabled.options", "Sohbet istemci ayarlarında kapalı"},
    Translation{"chat.type.admin", "[%s: %s]"},
    Translation{"chat.type.advancement.challenge", "%s, %s meydan okumasını tamamladı"},
    Translation{"chat.type.advancement.goal", "%s, %s hedefine ulaştı"},
    Translation{"chat.type.advancement.task", "%s, %s ilerlemesini kazandı"},
    Translation{"chat.type.announcement", "[%s] %s"},
    Translation{"chat.type.emote", "* %s %s"},
    Translation{"chat.type.team.sent", "-> %s <%s> %s"},
    Translation{"chat.type.team.text", "%s <%s> %s"},
    Translation{"chat.type.text", "<%s> %s"},
    Translation{"chat.type.text.narrate", "%s diyor ki: %s"},
    Translation{"command.context.here", "<--[BURADA]"},
    Translation{"command.unknown.command", "Bilinmeyen ya da eksik komut"},
    Translation{"commands.kill.success.multiple", "%s varlık öldürüldü"},
    Translation{"commands.kill.success.single", "%s öldürüldü"},
    Translation{"commands.message.display.incoming", "%s sana fısıldıyor: %s"},
    Translation{"commands.message.display.outgoing", "%s adlı oyuncuya fısıldıyorsun: %s"},
    Translation{"death.attack.drown", "%s boğuldu"},
    Translation{"death.attack.explosion", "%s havaya uçtu"},
    Translation{"death.attack.explosion.player", "%s, %s tarafından havaya uçuruldu"},
    Translation{"death.attack.fall", "%s yere çok sert çarptı"},
    Translation{"death.attack.generic", "%s öldü"},
    Translation{"death.attack.genericKill", "%s öldürüldü"},
    Translation{"death.attack.inFire", "%s alevler içinde kaldı"},
    Translation{"death.attack.lava", "%s lavda yüzmeye çalıştı"},
    Translation{"death.attack.mob", "%s, %s tarafından öldürüldü"},
    Translation{"death.attack.onFire", "%s yanarak öldü"},
    Translation{"death.attack.outOfWorld", "%s dünyanın dışına düştü"},
    Translation{"death.attack.player", "%s, %s tarafından öldürüldü"},
    Translation{"death.attack.starve", "%s açlıktan öldü"},
    Translation{"death.fell.accident.generic", "%s yüksek bir yerden düştü"},
    Translation{"disconnect.closed", "Bağlantı kapandı"},
    Translation{"disconnect.disconnected", "Sunucu bağlantıyı kesti"},
    Translation{"disconnect.endOfStream", "Akışın sonu"},
    Translation{"disconnect.genericReason", "%s"},
    Translation{"disconnect.kicked", "Oyundan atıldın"},
    Translation{"disconnect.loginFailed", "Giriş başarısız"},
    Translation{"disconnect.loginFailedInfo", "Giriş başarısız: %s"},
    Translation{"disconnect.lost", "Bağlantı koptu"},
    Translation{"disconnect.overflow", "Arabellek taştı"},
    Translation{"disconnect.packetError", "Ağ protokolü hatası"},
    Translation{"disconnect.spam", "Spam yaptığın için atıldın"},
    Translation{"disconnect.timeout", "Zaman aşımı"},
    Translation{"multiplayer.disconnect.authservers_down", "Kimlik doğrulama sunucuları kapalı"},
    Translation{"multiplayer.disconnect.banned", "Bu sunucudan yasaklandın"},
    Translation{"multiplayer.disconnect.banned.expiration", "\nYasağın bitişi: %s"},
    Translation{"multiplayer.disconnect.banned.reason", "Bu sunucudan yasaklandın.\nSebep: %s"},
    Translation{"multiplayer.disconnect.banned_ip.expiration", "\nYasağın bitişi: %s"},
    Translation{"multiplayer.disconnect.banned_ip.reason",
                "IP adresin bu sunucudan yasaklandı.\nSebep: %s"},
    Translation{"multiplayer.disconnect.chat_validation_failed", "Sohbet mesajı doğrulanamadı"},
    Translation{"multiplayer.disconnect.duplicate_login", "Başka bir yerden giriş yaptın"},
    Translation{"multiplayer.disconnect.flying", "Bu sunucuda uçmak etkin değil"},
    Translation{"multiplayer.disconnect.generic", "Bağlantı kesildi"},
    Translation{"multiplayer.disconnect.idling", "Çok uzun süre hareketsiz kaldın!"},
    Translation{"multiplayer.disconnect.illegal_characters",
                "Sohbette izin verilmeyen karakterler"},
    Translation{"multiplayer.disconnect.incompatible", "Uyumsuz istemci! Lütfen %s kullan"},
    Translation{"multiplayer.disconnect.invalid_packet", "Sunucu geçersiz bir paket gönderdi"},
    Translation{"multiplayer.disconnect.invalid_player_movement",
                "Geçersiz oyuncu hareketi paketi alındı"},
    Translation{"multiplayer.disconnect.invalid_vehicle_movement",
                "Geçersiz araç hareketi paketi alındı"},
    Translation{"multiplayer.disconnect.ip_banned", "IP adresin bu sunucudan yasaklandı"},
    Translation{"multiplayer.disconnect.kicked", "Bir operatör tarafından atıldın"},
    Translation{"multiplayer.disconnect.name_taken", "Bu isim zaten alınmış"},
    Translation{"multiplayer.disconnect.not_whitelisted",
                "Bu sunucunun beyaz listesinde değilsin!"},
    Translation{"multiplayer.disconnect.out_of_order_chat", "Sıra dışı sohbet paketi alındı"},
    Translation{"multiplayer.disconnect.outdated_client", "Uyumsuz istemci! Lütfen %s kullan"},
    Translation{"multiplayer.disconnect.server_full", "Sunucu dolu!"},
    Translation{"multiplayer.disconnect.server_shutdown", "Sunucu kapatıldı"},
    Translation{"multiplayer.disconnect.slow_login", "Giriş çok uzun sürdü"},
    Translation{"multiplayer.disconnect.too_many_pending_chats",
                "Onaylanmamış çok fazla sohbet mesajı"},
    Translation{"multiplayer.disconnect.transfers_disabled", "Sunucu aktarımları kabul etmiyor"},
    Translation{"multiplayer.disconnect.unsigned_chat", "İmzasız sohbet mesajı alındı"},
    Translation{"multiplayer.disconnect.unverified_username", "Kullanıcı adı doğrulanamadı!"},
    Translation{"multiplayer.player.joined", "%s oyuna katıldı"},
    Translation{"multiplayer.player.joined.renamed", "%s (önceden %s) oyuna katıldı"},
    Translation{"multiplayer.player.left", "%s oyundan ayrıldı"},
};

static_assert(kTranslations.size() == 75);
static_assert(std::is_sorted(kTranslations.begin(), kTranslations.end(),
                             [](const Translation& a, const Translation& b) {
                                 return a.key < b.key;
                             }));

}  // namespace

const char* builtin_translation(std::string_view key) {
    auto it = std::lower_bound(kTranslations.begin(), kTranslations.end(), key,
                               [](const Translation& t, std::string_view k) { return t.key < k; });
    if (it == kTranslations.end() || it->key != key) return nullptr;
    return it->text;
}

}  // namespace mc
