// What the shell tells every page; a page overrides what concerns it.
#pragma once

#include <memory>

namespace corvalen::desktop {
class ShownReport;
}

namespace corvalen::desktop {

class Page {
 public:
  virtual ~Page() = default;

  // A report is on display, or none (null).
  virtual void package_shown(const std::shared_ptr<const ShownReport>& /*report*/) {}
  // The page became the visible one.
  virtual void shown() {}
  // A calculation started or ended.
  virtual void busy_changed(bool /*busy*/) {}
  // The workspace's protection or folder changed.
  virtual void workspace_changed() {}
  // The workspace was locked: records of the workspace leave the page.
  virtual void workspace_locked() {}
};

}  // namespace corvalen::desktop
