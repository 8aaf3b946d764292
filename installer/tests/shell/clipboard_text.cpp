// Writes the text on the display's clipboard to standard output, for the
// window tests: what a Ctrl+C in the window copied. Exits with 1 when the
// clipboard holds no text.
//
//   clipboard_text --display=:N
#include <gtk/gtk.h>

#include <iostream>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return 1;
  std::cout << text;
  g_free(text);
  return 0;
}
