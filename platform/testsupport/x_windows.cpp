/*
 * Test helpers that talk to an X server over XCB. windowTitled scans the root window's direct
 * children for one whose WM_NAME equals a title. closeWindow asks a window to close by sending it
 * a WM_PROTOCOLS message that carries WM_DELETE_WINDOW. Every request waits for its reply, and
 * each reply is freed here.
 */
#include "testsupport/x_windows.h"

#include <cstdlib>
#include <cstring>

namespace testsupport {
namespace {

// Interns with only-if-exists set to 0, so a missing atom is created; a failed reply gives
// XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

}  // namespace

xcb_window_t windowTitled(xcb_connection_t* connection, const std::string& title) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_window_t found = 0;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree) return 0;
    xcb_window_t* children = xcb_query_tree_children(tree);
    // Only the root's direct children are checked, and the first match ends the loop; 0 means
    // nothing matched or the tree query failed.
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_property_reply_t* name = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
        if (name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                xcb_get_property_value_length(name)) == title)
            found = children[i];
        std::free(name);
    }
    std::free(tree);
    return found;
}

void closeWindow(xcb_connection_t* connection, xcb_window_t window) {
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = window;
    close.type = atom(connection, "WM_PROTOCOLS");
    close.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    close.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask, X delivers the message to the client that created the window,
    // which is where a window manager protocol reply is expected.
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
    // Flushed so the request leaves now; nothing waits for the window to go.
    xcb_flush(connection);
}

}  // namespace testsupport
