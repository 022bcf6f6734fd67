#include "machine/dos/dos_files.h"

#include "machine/machine.h"

namespace machine::dos {

DosFiles::DosFiles(Machine& m) : m_(m) {}
DosFiles::~DosFiles() = default;

DosFiles::Resolved DosFiles::resolve(const std::string& /*dos_path*/) const {
  return Resolved{{}, 3};
}
std::string DosFiles::dos_path_of(const std::string& /*host_path*/) const { return {}; }
uint8_t DosFiles::current_drive() const { return 2; }
std::string DosFiles::current_directory(uint8_t /*drive*/) const { return {}; }
std::string DosFiles::host_current_directory() const { return "/"; }

void install_file_services(Machine& /*m*/, ServiceTable& /*int21*/) {}

}  // namespace machine::dos
