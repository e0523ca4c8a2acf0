// The web views' context menu. The pages are the application's own and define no menu of
// their own, so the browser's (Back, Forward, Stop, Reload, Inspect…) never shows; in a
// text field or an editor the user keeps the edit items.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "gtk/gtk_shell.hpp"
#include "gtk/gtk_shell_parts.hpp"

namespace tolva {

namespace {

struct EditItem {
  WebKitContextMenuAction action;
  const char* name;
};
constexpr std::array<EditItem, 4> kEditItems{{
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "cut"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "copy"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "paste"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "select-all"},
}};

const EditItem* edit_item(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return nullptr;
  const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  auto it = std::find_if(kEditItems.begin(), kEditItems.end(), [&](const EditItem& e) { return e.action == action; });
  return it == kEditItems.end() ? nullptr : &*it;
}

}  // namespace

gboolean GtkShellCallbacks::context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                         gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  std::string kept;
  if (webkit_hit_test_result_context_is_editable(hit)) {
    // Removing an item releases it: the list is walked before anything goes.
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      if (const EditItem* e = edit_item(item)) {
        kept += kept.empty() ? "" : ",";
        kept += e->name;
      } else {
        drop.push_back(item);
      }
    }
    for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
  }
  w->shell->trace("context menu " + w->label + " " + (kept.empty() ? "none" : kept));
  // TRUE: handled, no menu shows.
  return kept.empty() ? TRUE : FALSE;
}

}  // namespace tolva
