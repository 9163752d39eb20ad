// Versions of the components below the program's own code that can change what a run yields.
#include "storage/runtime.h"

#include <expat.h>
#include <zip.h>

#include <string>

namespace corvalen {

namespace {

std::string language_runtime() {
  std::string text = "C++";
#if defined(__clang__)
  text += " clang " __clang_version__;
#elif defined(__GNUC__)
  text += " GCC " __VERSION__;
#endif
#if defined(__GLIBCXX__)
  text += ", libstdc++ " + std::to_string(__GLIBCXX__);
#elif defined(_LIBCPP_VERSION)
  text += ", libc++ " + std::to_string(_LIBCPP_VERSION);
#endif
  return text;
}

std::string xlsx_reader() {
  // The workbook reader is the program's own, over libzip (container) and expat (XML parts).
  return std::string("corvalen-xlsx (libzip ") + zip_libzip_version() + ", " + XML_ExpatVersion() +
         ")";
}

}  // namespace

Json runtime_description() {
  Json runtime = Json::object();
  runtime["language_runtime"] = language_runtime();
  runtime["xlsx_reader"] = xlsx_reader();
  return runtime;
}

}  // namespace corvalen
