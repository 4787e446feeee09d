// The walk of a project's files by folder descriptors, in byte order, with the entries each tool skips.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tandro {

class ProjectRoot;
class UniqueFd;

// Which entries a project walk leaves out. Every walk skips hidden entries
// (any path component beginning with ".", so .git too) and DerivedData and
// build folders at any depth, the project's own top included; the file tree
// also skips Pods and node_modules folders; the grep skips images and PDFs.
enum class WalkRules { fileTree, grep, fileNames };

// The files of a project folder as paths relative to it (bytes as the file
// system gives them), depth first with each folder's entries in byte order.
// Only regular files count; a link to a file inside the project counts as that
// file, a link to a file outside it is skipped, a link to a folder is not
// followed. A folder that cannot be read gives nothing and is named in
// `unread` when given. The walk descends by folder descriptors, from the
// project's own: a folder swapped for a link while the walk runs is skipped,
// never followed out (a project folder that is not there lists nothing).
// It holds a bounded number of them however deep the
// folders go: below kHeldFolderDepth it keeps one every kHeldFolderDepth
// levels and opens a folder again from there after each of its subfolders.
struct UnreadFolder {
    // Relative to the project ("" for the project folder itself).
    std::string path;
    int error = 0;
};
inline constexpr size_t kHeldFolderDepth = 64;
std::vector<std::string> walkProject(const ProjectRoot &root, WalkRules rules,
                                     std::vector<UnreadFolder> *unread = nullptr);
std::vector<std::string> walkProject(const QString &projectPath, WalkRules rules,
                                     std::vector<UnreadFolder> *unread = nullptr);

// The line a tool's result gives for the folders a walk could not read:
// "3 folders could not be read: Deep/a, Deep/b (too many open files), …";
// empty when there are none. Long paths are shortened in the middle.
QString unreadFoldersNote(const std::vector<UnreadFolder> &unread);
// The line for a project folder that cannot be opened.
QString unreadProjectNote(const QString &projectPath, int error);

// A file met by a walk: its path relative to the project, where its own name
// begins, and the descriptor of the folder that holds it as the walk opened
// it (none for a file reached through a link, which is opened from the
// project's descriptor). Opening the name below that descriptor looks no
// folder up again.
struct WalkedFile {
    std::string path;
    size_t nameAt = 0;
    std::shared_ptr<const UniqueFd> folder;
};

// The same walk, handing each file on as it is met; `each` returns false to
// end the walk. A folder's descriptor stays open while a WalkedFile holds it.
// `keepWalking`, when given, is asked before each folder is read: false ends
// the walk there too (a Stop or a spent time budget in a tree of empty
// folders ends it without waiting for a file).
void walkProject(const ProjectRoot &root, WalkRules rules, const std::function<bool(WalkedFile &&)> &each,
                 std::vector<UnreadFolder> *unread = nullptr, const std::function<bool()> &keepWalking = {});

// The project folder without trailing separators, so that "/" + a relative
// path gives exactly one separator.
QString projectRootText(const QString &projectPath);

} // namespace tandro
