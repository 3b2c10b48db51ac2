/* Embedding velto through its C API: create the module, hand it a command,
   run it for a second at 30 frames per second, and print its host events. */
#include <stdio.h>
#include <velto/velto.h>

static void on_event(const velto_event* event, void* user_data) {
  (void)user_data;
  if (event->kind == VELTO_EVENT_MODULE_LOADED) printf("event: module loaded\n");
  if (event->kind == VELTO_EVENT_AVATAR_LOADED)
    printf("event: avatar loaded, status %d, \"%s\"\n", event->status, event->text);
}

int main(int argc, char** argv) {
  velto_config config = velto_config_default(); /* preferences in memory */
  velto_module_id module;
  if (velto_module_create(&config, &module) != VELTO_OK) {
    fprintf(stderr, "velto: %s\n", velto_last_error());
    return 1;
  }
  velto_module_set_event_callback(module, on_event, NULL);
  if (argc > 1 && velto_module_send(module, "MainController", "LoadVrm", argv[1]) != VELTO_OK)
    fprintf(stderr, "velto: %s\n", velto_last_error());
  for (int frame = 0; frame < 30; ++frame) velto_module_advance(module, 1.0 / 30);
  velto_module_destroy(module);
  return 0;
}
