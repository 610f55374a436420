#include "foundation/files/file_item.h"

#include "foundation/files/file_functions.h"

namespace utils::filesystem {

FileItem::FileItem(const std::wstring& text) : path(text, false) { ResetState(); }

std::wstring FileItem::GetPath() const { return path.short_path.empty() ? path.qualified : path.short_path; }

bool FileItem::IsFile() const { return FileExists(GetPath()); }

bool FileItem::IsDirectory() const { return DirectoryExists(GetPath()); }

bool FileItem::Exists(bool refresh) {
  if (existence == kExistenceUnset || refresh) {
    existence = PathHasAttributes(GetPath()) ? kExistencePresent : kExistenceAbsent;
  }
  return existence == kExistencePresent;
}

bool FileItem::Delete(bool reparse_data_only, DeleteCallback callback, void* context) {
  return DeletePath(GetPath(), reparse_data_only, callback, context, &last_error);
}

bool FileItem::CreateDirectory() {
  if (!MakeDirectory(GetPath(), &last_error)) return false;
  ResetState();
  return true;
}

void FileItem::ResetState() {
  existence = kExistenceUnset;
  last_error = 0;
}

}  // namespace utils::filesystem
