#include "platform/ui/PluginViews.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <lilv/lilv.h>
#include <lv2/ui/ui.h>
#include <suil/suil.h>

#include "platform/plugins/Lv2Plugin.h"
#include "platform/plugins/PluginInstance.h"

namespace PluginViews {
namespace {

struct SliderTarget {
  std::shared_ptr<PluginInstance> unit;
  uint64_t address = 0;
};

void keepUnit(GtkWidget* view, const std::shared_ptr<PluginInstance>& unit) {
  g_object_set_data_full(G_OBJECT(view), "tambrelix-unit", new std::shared_ptr<PluginInstance>(unit),
                         [](gpointer data) { delete static_cast<std::shared_ptr<PluginInstance>*>(data); });
}

void sliderMoved(GtkRange* range, gpointer data) {
  auto* target = static_cast<SliderTarget*>(data);
  target->unit->setParameterValue(target->address, float(gtk_range_get_value(range)));
}

}  // namespace

GtkWidget* genericView(const std::shared_ptr<PluginInstance>& unit) {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  int row = 0;
  for (const auto& p : unit->parameters()) {
    GtkWidget* name = gtk_label_new(p.name.c_str());
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_label_set_line_wrap(GTK_LABEL(name), TRUE);
    double span = double(p.maxValue) - double(p.minValue);
    double step = span > 0 ? span / 1000 : 1;
    GtkWidget* slider = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, double(p.minValue),
                                                 span > 0 ? double(p.maxValue) : double(p.minValue) + 1, step);
    gtk_scale_set_digits(GTK_SCALE(slider), step >= 1 ? 0 : int(std::ceil(-std::log10(step))));
    gtk_scale_set_value_pos(GTK_SCALE(slider), GTK_POS_RIGHT);
    gtk_widget_set_hexpand(slider, TRUE);
    gtk_range_set_value(GTK_RANGE(slider), double(unit->parameterValue(p.address).value_or(p.defaultValue)));
    bool writable = (p.flags & PluginParameter::flagWritable) && !(p.flags & PluginParameter::flagMeterReadOnly);
    gtk_widget_set_sensitive(slider, writable);
    if (writable)
      g_signal_connect_data(
          slider, "value-changed", G_CALLBACK(sliderMoved), new SliderTarget{unit, p.address},
          [](gpointer data, GClosure*) { delete static_cast<SliderTarget*>(data); }, GConnectFlags(0));
    GtkWidget* units = gtk_label_new(p.unitName.c_str());
    gtk_label_set_xalign(GTK_LABEL(units), 0);
    gtk_grid_attach(GTK_GRID(grid), name, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), slider, 1, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), units, 2, row, 1, 1);
    ++row;
  }
  if (row == 0) gtk_grid_attach(GTK_GRID(grid), gtk_label_new(unit->name().c_str()), 0, 0, 1, 1);
  keepUnit(grid, unit);
  gtk_widget_show_all(grid);
  return grid;
}

namespace {

constexpr const char* kGtk3Ui = LV2_UI__Gtk3UI;

XErrorHandler toolkitHandler = nullptr;

int dropVanishedWindowErrors(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  return toolkitHandler ? toolkitHandler(display, error) : 0;
}

// What a plug-in UI embedded through suil needs while it lives; freed with its widget.
struct EmbeddedUi {
  std::shared_ptr<PluginInstance> unit;
  SuilHost* host = nullptr;
  SuilInstance* instance = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;
  guint idleSource = 0;
  GtkWidget* widget = nullptr;  // a reference of our own
  ~EmbeddedUi() {
    if (idleSource) g_source_remove(idleSource);
    if (instance) suil_instance_free(instance);
    if (host) suil_host_free(host);
    if (widget) g_object_unref(widget);
  }
};

// The UI moved a control: port index = parameter address; other protocols are not hosted.
void writePort(SuilController controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
  auto* ui = static_cast<EmbeddedUi*>(controller);
  if (protocol != 0 || size != sizeof(float)) return;
  float value = 0;
  std::memcpy(&value, buffer, sizeof value);
  ui->unit->setParameterValue(port, value);
}

std::string pathOf(const LilvNode* uri) {
  char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
  std::string out = path ? path : "";
  lilv_free(path);
  return out;
}

}  // namespace

void forgiveVanishedWindows() {
  static std::once_flag once;
  std::call_once(once, [] {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) toolkitHandler = XSetErrorHandler(dropVanishedWindowErrors);
  });
}

GtkWidget* ownView(const std::shared_ptr<PluginInstance>& unit) {
  auto* plugin = dynamic_cast<Lv2Plugin*>(unit.get());
  if (!plugin) return nullptr;
  forgiveVanishedWindows();
  Lv2World::Impl& world = plugin->world();
  std::string pluginUri, uiUri, uiType, bundle, binary;
  {
    std::lock_guard lock(world.mutex);
    LilvUIs* uis = lilv_plugin_get_uis(plugin->lilvPlugin());
    LilvNode* host = lilv_new_uri(world.world, kGtk3Ui);
    LILV_FOREACH(uis, i, uis) {
      const LilvUI* ui = lilv_uis_get(uis, i);
      const LilvNode* type = nullptr;
      if (!lilv_ui_is_supported(ui, suil_ui_supported, host, &type) || !type) continue;
      uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
      uiType = lilv_node_as_uri(type);
      bundle = pathOf(lilv_ui_get_bundle_uri(ui));
      binary = pathOf(lilv_ui_get_binary_uri(ui));
      break;
    }
    lilv_node_free(host);
    lilv_uis_free(uis);
    pluginUri = lilv_node_as_uri(lilv_plugin_get_uri(plugin->lilvPlugin()));
  }
  if (uiUri.empty() || binary.empty()) return nullptr;

  auto ui = std::make_unique<EmbeddedUi>();
  ui->unit = unit;
  ui->host = suil_host_new(writePort, nullptr, nullptr, nullptr);
  LV2_Feature mapFeature{LV2_URID__map, &world.map};
  LV2_Feature unmapFeature{LV2_URID__unmap, &world.unmap};
  const LV2_Feature* features[] = {&mapFeature, &unmapFeature, nullptr};
  ui->instance = suil_instance_new(ui->host, ui.get(), kGtk3Ui, pluginUri.c_str(), uiUri.c_str(), uiType.c_str(),
                                   bundle.c_str(), binary.c_str(), features);
  if (!ui->instance) return nullptr;  // the generic editor instead
  auto* widget = static_cast<GtkWidget*>(suil_instance_get_widget(ui->instance));
  if (!widget) return nullptr;
  for (const auto& p : unit->parameters())
    if (auto value = unit->parameterValue(p.address)) {
      float v = *value;
      suil_instance_port_event(ui->instance, uint32_t(p.address), sizeof v, 0, &v);
    }
  ui->idle =
      static_cast<const LV2UI_Idle_Interface*>(suil_instance_extension_data(ui->instance, LV2_UI__idleInterface));
  if (ui->idle)
    ui->idleSource = g_timeout_add(
        33,
        [](gpointer data) -> gboolean {
          auto* embedded = static_cast<EmbeddedUi*>(data);
          embedded->idle->idle(suil_instance_get_handle(embedded->instance));
          return G_SOURCE_CONTINUE;
        },
        ui.get());
  // The UI is freed (which destroys its widget) when the box that holds it starts to go.
  ui->widget = GTK_WIDGET(g_object_ref(widget));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), widget, TRUE, TRUE, 0);
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer data) {
                     auto* embedded = static_cast<EmbeddedUi*>(data);
                     gtk_container_remove(GTK_CONTAINER(self), embedded->widget);
                     delete embedded;
                   }),
                   ui.release());
  // Shown with its window: the embedded UI must be anchored in a toplevel first.
  return box;
}

}  // namespace PluginViews
