// The install step on Linux: the signed .tar.gz unpacked over the
// installation, every file staged beside its target and renamed into place.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "updater_platform.hpp"

namespace afk::app {

namespace fs = std::filesystem;

namespace {

// ---- unpacking -----------------------------------------------------------

// The entry's path as a clean relative path ("a/b"), or an error for an
// absolute path or a ".." component. "" for the archive's root entry.
Result<std::string> clean_entry_path(const char* raw) {
    if (!raw || !*raw) return fail("an archive entry has no name");
    std::string_view p(raw);
    if (p.front() == '/') return fail("absolute path in the archive: " + std::string(p));
    std::string out;
    while (!p.empty()) {
        const auto slash = p.find('/');
        const std::string_view part = p.substr(0, slash);
        p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
        // Empty and "." parts vanish, so "./a//b/" becomes "a/b" and "./" becomes "". Two
        // spellings of one path therefore end up equal, which the duplicate check in
        // unpack_release relies on.
        if (part.empty() || part == ".") continue;
        if (part == "..") return fail("path leaving the tree in the archive: " + std::string(raw));
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::vector<std::string> parts_of(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        parts.emplace_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return parts;
}

// Whether the link `entry` -> `target` leads somewhere inside the tree once
// everything is in place: each step through a link follows it, the archive's
// own links (which land with it) and, for names the archive does not bring,
// links already on disk. Links that lead on and on count as leaving.
bool link_stays_inside(const fs::path& prefix, const std::map<std::string, std::string>& links,
                       const std::set<std::string>& entries, const std::string& entry,
                       const std::string& target) {
    constexpr int kMaxHops = 40;  // the kernel's own limit on the links of a path
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> at = parts_of(fs::path(entry).parent_path().string());
    std::deque<std::string> todo;
    for (auto& part : parts_of(target))
        todo.push_back(std::move(part));
    int hops = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        std::string here;
        for (const auto& a : at)
            here += (here.empty() ? "" : "/") + a;
        std::string link;
        if (const auto it = links.find(here); it != links.end()) {
            link = it->second;
        } else if (!entries.count(here)) {
            std::error_code ec;
            const fs::path on_disk = prefix / here;
            if (!fs::is_symlink(fs::symlink_status(on_disk, ec))) continue;
            link = fs::read_symlink(on_disk, ec).string();
            if (ec) return false;
        } else {
            continue;
        }
        if (++hops > kMaxHops || link.empty() || link.front() == '/') return false;
        at.pop_back();
        const auto more = parts_of(link);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return true;
}

// Creates the directories of `rel` under `root` one by one; each existing one
// must be a real directory, so nothing is written through a link.
Status make_dirs(const fs::path& root, const std::string& rel) {
    // An empty `rel` has no parts, so nothing is created and the call succeeds; that is the case
    // for a file lying directly in the root.
    fs::path p = root;
    for (const auto& part : fs::path(rel)) {
        p /= part;
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fail("not a directory on disk: " + p.string());
            continue;
        }
        if (errno != ENOENT) return fail(p.string() + ": " + errno_text(errno));
        // EEXIST is tolerated because something else may have created the name since the lstat.
        // The second lstat then settles whether what stands there is a real directory.
        if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
            return fail(p.string() + ": " + errno_text(errno));
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail("not a directory on disk: " + p.string());
    }
    return Unit{};
}

// One pending rename: the file or link already written at `tmp` and the final name it will take.
struct Staged {
    fs::path tmp;
    fs::path target;
};

// Removes the staged files unless they were all renamed into place.
struct StagedFiles {
    // An entry is added only once its staging file or link has been created, so the destructor
    // unlinks nothing that this run did not make.
    std::vector<Staged> files;
    bool committed = false;
    ~StagedFiles() {
        if (committed) return;
        for (const auto& s : files)
            ::unlink(s.tmp.c_str());
    }
};

// For "bin/app" this gives "bin/.app.tarn-new". Staying in the target's own directory keeps both
// names on one file system, which rename needs in order to replace the target in a single step.
fs::path staging_name(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".tarn-new");
}

}  // namespace

Status unpack_release(const fs::path& archive_path, const fs::path& prefix,
                      std::uint64_t max_unpacked_bytes, std::size_t max_entries) {
    struct stat root_st {};
    if (::stat(prefix.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode))
        return fail("the install directory does not exist: " + prefix.string());

    std::unique_ptr<struct archive, decltype(&archive_read_free)> owner(archive_read_new(),
                                                                        archive_read_free);
    struct archive* a = owner.get();
    if (!a) return fail("could not read the archive");
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    const auto archive_error = [a](const std::string& what) {
        const char* e = archive_error_string(a);
        return fail(what + (e ? std::string(": ") + e : std::string()));
    };
    if (archive_read_open_filename(a, archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return archive_error("could not open the archive");

    StagedFiles staged;
    std::set<std::string> seen;
    std::set<std::string> non_dirs;            // entries below which nothing may lie
    std::map<std::string, std::string> links;  // entry -> target
    std::uint64_t total = 0;
    std::size_t count = 0;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        struct archive_entry* e = nullptr;
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return archive_error("damaged archive");
        if (++count > max_entries)
            return fail("the archive has more than " + std::to_string(max_entries) + " entries");
        auto rel = clean_entry_path(archive_entry_pathname(e));
        if (!rel) return Error{rel.error()};
        const auto type = archive_entry_filetype(e);
        if (rel->empty()) {
            if (type != AE_IFDIR) return fail("an archive entry has no name");
            continue;
        }
        if (!seen.insert(*rel).second) return fail("entry twice in the archive: " + *rel);
        for (auto slash = rel->find('/'); slash != std::string::npos;
             slash = rel->find('/', slash + 1)) {
            if (non_dirs.count(rel->substr(0, slash)))
                return fail("entry below a file or link in the archive: " + *rel);
        }
        const fs::path target = prefix / *rel;
        const std::string parent = fs::path(*rel).parent_path().string();

        if (type == AE_IFDIR) {
            if (auto ok = make_dirs(prefix, *rel); !ok) return ok;
            continue;
        }
        if (archive_entry_hardlink(e)) return fail("hard link in the archive: " + *rel);
        if (type != AE_IFREG && type != AE_IFLNK)
            return fail("device, pipe or socket in the archive: " + *rel);
        non_dirs.insert(*rel);
        if (auto ok = make_dirs(prefix, parent); !ok) return ok;
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return fail("a directory is in the way: " + target.string());

        const fs::path tmp = staging_name(target);
        ::unlink(tmp.c_str());
        if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(e);
            if (!link || !*link || *link == '/')
                return fail("link leaving the tree in the archive: " + *rel);
            // Where it leads is known once the whole archive is read.
            links.emplace(*rel, link);
            if (::symlink(link, tmp.c_str()) != 0)
                return fail(tmp.string() + ": " + errno_text(errno));
            staged.files.push_back({tmp, target});
            continue;
        }

        if (archive_entry_size_is_set(e) &&
            static_cast<std::uint64_t>(archive_entry_size(e)) > max_unpacked_bytes - total)
            return fail("the archive unpacks to more than " + std::to_string(max_unpacked_bytes) +
                        " bytes");
        const int fd =
            ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return fail(tmp.string() + ": " + errno_text(errno));
        staged.files.push_back({tmp, target});
        std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        for (;;) {
            const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
            if (n == 0) break;
            if (n < 0) return archive_error("damaged archive");
            const auto len = static_cast<std::uint64_t>(n);
            if (len > max_unpacked_bytes - total)
                return fail("the archive unpacks to more than " +
                            std::to_string(max_unpacked_bytes) + " bytes");
            total += len;
            for (const char* p = buf.data(); p < buf.data() + n;) {
                const ssize_t w = ::write(fd, p, static_cast<std::size_t>(buf.data() + n - p));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return fail(tmp.string() + ": " + errno_text(errno));
                p += w;
            }
        }
        if (::fchmod(fd, archive_entry_perm(e) & 0755) != 0)
            return fail(tmp.string() + ": " + errno_text(errno));
        closer.reset();
    }

    // Everything is read and staged: no link may lead out once it is all in
    // place, whatever order the links came in.
    for (const auto& [entry, target] : links) {
        if (!link_stays_inside(prefix, links, seen, entry, target))
            return fail("link leaving the tree in the archive: " + entry);
    }
    // Move it into place.
    for (const auto& s : staged.files) {
        if (::rename(s.tmp.c_str(), s.target.c_str()) != 0)
            return fail(s.target.string() + ": " + errno_text(errno));
    }
    staged.committed = true;
    return Unit{};
}

namespace {

// The installation the program runs from: the parent of its bin folder.
Result<fs::path> install_prefix(const UpdaterConfig& config) {
    if (!config.install_prefix.empty()) return config.install_prefix;
    std::error_code exe_ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", exe_ec);
    if (exe_ec) return fail("the program's location is unknown: " + exe_ec.message());
    return exe.parent_path().parent_path();
}

}  // namespace

// The Debian package installs this marker; its files belong to the package
// manager, which would neither know of nor allow files changed in place.
std::string update_elsewhere_text(const UpdaterConfig& config) {
    auto prefix = install_prefix(config);
    std::error_code ec;
    if (!prefix || !fs::is_regular_file(*prefix / "share/tarn-afk-client/package", ec)) return {};
    return "Bu kurulum sistemin paket yöneticisiyle güncellenir: yeni sürümün paketini "
           "paket yöneticisiyle kur.";
}

Status install_release(const UpdaterConfig& config, const fs::path& file) {
    auto prefix = install_prefix(config);
    if (!prefix) return Error{prefix.error()};
    return unpack_release(file, *prefix, config.max_unpacked_bytes, config.max_archive_entries);
}

void finish_install(Shell& shell, const UpdaterHooks&) {
    shell.request_restart();
}

}  // namespace afk::app
