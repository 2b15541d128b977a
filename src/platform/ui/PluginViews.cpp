#include "platform/ui/PluginViews.h"

#include <cmath>
#include <string>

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
      g_signal_connect_data(slider, "value-changed", G_CALLBACK(sliderMoved), new SliderTarget{unit, p.address},
                            [](gpointer data, GClosure*) { delete static_cast<SliderTarget*>(data); },
                            GConnectFlags(0));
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

GtkWidget* ownView(const std::shared_ptr<PluginInstance>&) { return nullptr; }

}  // namespace PluginViews
