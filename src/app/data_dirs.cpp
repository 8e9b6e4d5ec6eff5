/*
 * Works in two steps: the desktop's answers are gathered into plain inputs, then the folder is
 * chosen and made from those inputs alone. Both paths of the result name the same folder.
 */
#include "app/data_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <glib.h>

#include "app/app_config.h"
#include "platform/private_folder.h"
#include "platform/system.h"

namespace qlx::app {
namespace fs = std::filesystem;

DataDirInputs system_data_dir_inputs() {
  DataDirInputs inputs;
  const char* base = g_get_user_data_dir();
  // A relative base would make the data folder depend on the directory the program was started in,
  // so it counts as none.
  if (base != nullptr && *base != '\0' && fs::path(base).is_absolute()) {
    inputs.user_data_base = fs::path(base);
  }
  const char* tmp = g_get_tmp_dir();
  inputs.temp_dir = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
  inputs.uid = ::getuid();
  return inputs;
}

Result<DataDirs> resolve_data_dirs(const DataDirInputs& inputs) {
  if (inputs.user_data_base) {
    const fs::path dir = *inputs.user_data_base / std::string(kAppIdentifier);
    std::error_code ignored;
    // `mkdir` below makes one level only, so the base has to exist first.
    fs::create_directories(*inputs.user_data_base, ignored);
    // The user may have made the folder a link to somewhere else: that is theirs to choose, so it
    // is followed here, and only its mode is tightened.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno == EEXIST) {
      struct stat st {};
      // `stat` follows a link, so these checks are about its target. The user's own folder at 0755
      // becomes 0700; one already at 0700 is left alone.
      if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == inputs.uid &&
          (st.st_mode & 07777) != 0700) {
        ::chmod(dir.c_str(), 0700);
      }
    }
    return DataDirs{dir, dir};
  }
  // User 1000 gets "corvane-pdf-tools-1000", so users who share the temporary folder don't meet in
  // one name.
  const fs::path dir =
      inputs.temp_dir / (std::string(kFallbackFolderPrefix) + "-" + std::to_string(inputs.uid));
  if (Status ok = platform::ensure_private_folder(dir); !ok) {
    return fail("The data folder can't be used: " + ok.error());
  }
  return DataDirs{dir, dir};
}

}  // namespace qlx::app
