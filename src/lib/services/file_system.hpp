#pragma once
// The file commands on paths the user has picked in a dialog. They run on a worker thread of
// their own so that a large file does not hold up the window.
//
//   file_read        {path}                          -> raw bytes: the whole file
//   file_size        {path}                          -> {size, isFile, isDirectory, isSymlink,
//                                                        mtime, atime, birthtime, readonly,
//                                                        dev, ino, mode, nlink, uid, gid, rdev,
//                                                        blksize, blocks}  (times in ms)
//   file_write_text  raw bytes (the UTF-8 text), values {path: percent-encoded, options: JSON}
//                                                    -> null; the file then holds exactly the text
//
// Every path must pass the authority's file scope first ("forbidden path: <path>").

#include <string_view>

#include "bridge/authority.hpp"
#include "service.hpp"
#include "services/worker.hpp"

namespace corvane {

class FileSystemService final : public Service {
 public:
  explicit FileSystemService(const FileScope& scope);

  bool answers(std::string_view command) const override;
  void handle(const CommandCall& call, const ReplyFn& reply) override;

 private:
  const FileScope& scope_;
  Worker worker_;  // last: joined before the members above go away
};

}  // namespace corvane
