/* The embedded front end (frontend/dist/ as a GResource). Call velomir_frontend_register_resource()
   once before serving pages; paths are VELOMIR_FRONTEND_RESOURCE_PREFIX "/index.html" and so on. */
#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

GResource* velomir_frontend_get_resource(void);
void velomir_frontend_register_resource(void);
void velomir_frontend_unregister_resource(void);

G_END_DECLS
