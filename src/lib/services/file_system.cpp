#include "services/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "services/percent.hpp"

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
  Bytes bytes;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const auto count = ::read(fd.get(), buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return CommandReply::failure("failed to read file at path: " + path +
                                   " with error: " + system_error_text());
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  return CommandReply::raw_bytes(std::move(bytes));
}

std::int64_t millis(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

CommandReply file_status(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return CommandReply::failure("failed to get metadata of path: " + path +
                                 " with error: " + system_error_text());
  }
  struct stat link {};
  const bool is_symlink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  return CommandReply::json({
      {"size", static_cast<std::uint64_t>(info.st_size)},
      {"isFile", S_ISREG(info.st_mode)},
      {"isDirectory", S_ISDIR(info.st_mode)},
      {"isSymlink", is_symlink},
      {"mtime", millis(info.st_mtim)},
      {"atime", millis(info.st_atim)},
      {"readonly", (info.st_mode & S_IWUSR) == 0},
  });
}

CommandReply write_text(const std::string& path, const Bytes& text) {
  const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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
    // The write options are the host's defaults; the page gives none.
    auto path = write_path(call);
    auto text = call.raw.value_or(Bytes{});
    worker_.post([this, path = std::move(path), text = std::move(text), reply] {
      const auto refusal = scope_.check(FileCommand::WriteText, path);
      reply(refusal ? CommandReply::failure(*refusal) : write_text(path, text));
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
