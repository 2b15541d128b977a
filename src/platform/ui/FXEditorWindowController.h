#pragma once
// The editor windows of effect units: one small floating window per chain slot (the live chain's
// slot n is editor slot n, the seam chain's slot n is 1000 + n), showing the plug-in's own view
// where it has one and a generic editor of its parameters otherwise. Sizes are remembered per
// plug-in, windows follow their units when a chain changes, and Space pressed in an editor goes
// to the page's shortcuts. Main thread only; the toolkit stays inside the implementation.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

class PluginInstance;

class FXEditorWindowController {
 public:
  static FXEditorWindowController& shared();
  ~FXEditorWindowController();
  FXEditorWindowController(const FXEditorWindowController&) = delete;
  FXEditorWindowController& operator=(const FXEditorWindowController&) = delete;

  // Opens the slot's editor for the unit, or brings its window (hidden or not) forward.
  void present(int slot, std::shared_ptr<PluginInstance> unit, const std::string& title);
  // After one chain's slots changed: `mapping` takes an old chain index to its new one (without
  // the 1000 offset); that chain's editors without an entry close, with their sizes saved.
  void remapForChainChange(bool seam, const std::map<int, int>& mapping);
  void closeAll();
  // "slot <n>: visible=<bool> frame=<w>x<h> content=<type or nil>" per window, by slot, "; "-joined.
  std::string debugSummary() const;

  // Told when the user closes an editor (it is only hidden) or when it closes for good.
  std::function<void(int slot)> onEditorClosed;
  // Told "Space" when the space bar is pressed in an editor outside a text field.
  std::function<void(const std::string& name)> onShortcut;
  // Writes an editor's size under its key ("fxEditorSize.<type>.<subtype>.<manufacturer>") into
  // the user-defaults file, where the next editor of that plug-in reads it (through readSizes).
  // The root hands in the rule every writer of that file follows, which tells its failures;
  // without it sizes are read but never written.
  std::function<void(const std::string& key, int width, int height)> storeSize;
  // The user-defaults object sizes are read from, writes on their way included; without it, the
  // file as it is.
  std::function<nlohmann::json()> readSizes;

  struct Impl;

 private:
  FXEditorWindowController();
  std::unique_ptr<Impl> impl_;
};
