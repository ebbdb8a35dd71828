#include "services/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "url/percent.hpp"

namespace corvane {
namespace {

std::string system_error_text() { return std::strerror(errno); }

// Closes the descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

CommandReply read_file(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return CommandReply::failure("failed to open file at path: " + path +
                                 " with error: " + system_error_text());
  }
  // Read straight into a buffer of the file's size, grown only should the file grow meanwhile:
  // a large file is neither copied from a bounce buffer nor moved as the vector grows.
  struct stat info {};
  const std::size_t expected = ::fstat(fd.get(), &info) == 0 && info.st_size > 0
                                   ? static_cast<std::size_t>(info.st_size)
                                   : 0;
  Bytes bytes(expected + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const auto count = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return CommandReply::failure("failed to read file at path: " + path +
                                   " with error: " + system_error_text());
    }
    size += static_cast<std::size_t>(count);
  }
  bytes.resize(size);
  return CommandReply::raw_bytes(std::move(bytes));
}

std::int64_t millis(const statx_timestamp& time) {
  return time.tv_sec * 1000 + time.tv_nsec / 1'000'000;
}

// The kind, the times (the birth time only where the file system keeps one), the read-only flag
// and the system's own details.
CommandReply file_status(const std::string& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return CommandReply::failure("failed to get metadata of path: " + path +
                                 " with error: " + system_error_text());
  }
  struct statx link {};
  const bool is_symlink =
      ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &link) == 0 &&
      S_ISLNK(link.stx_mode);
  const nlohmann::json birthtime =
      (info.stx_mask & STATX_BTIME) != 0 ? nlohmann::json(millis(info.stx_btime)) : nullptr;
  return CommandReply::json({
      {"size", info.stx_size},
      {"isFile", S_ISREG(info.stx_mode)},
      {"isDirectory", S_ISDIR(info.stx_mode)},
      {"isSymlink", is_symlink},
      {"mtime", millis(info.stx_mtime)},
      {"atime", millis(info.stx_atime)},
      {"birthtime", birthtime},
      {"readonly", (info.stx_mode & S_IWUSR) == 0},
      {"dev", makedev(info.stx_dev_major, info.stx_dev_minor)},
      {"ino", info.stx_ino},
      {"mode", info.stx_mode},
      {"nlink", info.stx_nlink},
      {"uid", info.stx_uid},
      {"gid", info.stx_gid},
      {"rdev", makedev(info.stx_rdev_major, info.stx_rdev_minor)},
      {"blksize", info.stx_blksize},
      {"blocks", info.stx_blocks},
  });
}

// A symbolic link is written through only where the user picked it in the dialog; at a name the
// page made by adding ".cvn", a link fails the write and what it points to stays untouched.
CommandReply write_text(const std::string& path, const Bytes& text, bool follow_link) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const Fd fd(::open(path.c_str(), flags, 0666));
  if (fd.get() < 0) {
    return CommandReply::failure("failed to open file at path: " + path +
                                 " with error: " + system_error_text());
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const auto count = ::write(fd.get(), text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return CommandReply::failure("failed to write bytes to file at path: " + path +
                                   " with error: " + system_error_text());
    }
    written += static_cast<std::size_t>(count);
  }
  return CommandReply::json(nullptr);
}

std::string write_path(const CommandCall& call) {
  const auto found = call.values.find("path");
  if (found == call.values.end()) throw std::invalid_argument("missing value path");
  return percent_decode(found->second);
}

}  // namespace

FileSystemService::FileSystemService(const FileScope& scope) : scope_(scope) {}

bool FileSystemService::answers(std::string_view command) const {
  return command == "file_read" || command == "file_size" || command == "file_write_text";
}

void FileSystemService::handle(const CommandCall& call, const ReplyFn& reply) {
  if (call.command == "file_write_text") {
    // The write options are the host's defaults; the page gives none. A text that came as a
    // JSON record is refused: writing nothing in its place would empty the file.
    auto path = write_path(call);
    if (!call.raw) throw std::invalid_argument("the text must come as raw bytes");
    worker_.post([this, path = std::move(path), text = *call.raw, reply] {
      const auto refusal = scope_.check(FileCommand::WriteText, path);
      if (refusal) return reply(CommandReply::failure(*refusal));
      reply(write_text(path, text, scope_.picked_as_is(PickKind::Save, path)));
    });
    return;
  }
  auto path = call.args.at("path").get<std::string>();
  const auto command = call.command == "file_read" ? FileCommand::Read : FileCommand::Size;
  worker_.post([this, path = std::move(path), command, reply] {
    if (const auto refusal = scope_.check(command, path))
      return reply(CommandReply::failure(*refusal));
    reply(command == FileCommand::Read ? read_file(path) : file_status(path));
  });
}

}  // namespace corvane
