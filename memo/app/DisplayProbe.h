#pragma once

struct xcb_connection_t;

// Asks the X server whether it answers before the toolkit does, which would
// abort with a message of its own: the program says it in its own words (one
// line on the error output). The connection that asked is kept until
// release(), called once the toolkit has its own: a server that sees its last
// client go resets itself, and refuses the next one meanwhile. Off the X11
// platform there is nothing to ask.
class DisplayProbe {
public:
    DisplayProbe();
    ~DisplayProbe();
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;

    bool Answers() const { return answers; }
    void release();

private:
    xcb_connection_t* connection = nullptr;
    bool answers = true;
};
