// Waiting for a keypad's input reports without holding a read open.
//
// A thread blocked in hid_read cannot be woken for other work, and closing a
// handle while another thread reads it frees what that read still uses. So
// the I/O thread never blocks in a read: it polls a descriptor that turns
// readable when a read would not wait (an input report is there, or the
// device is gone) together with its own wake-up descriptor, and then reads
// with a time-out of 0. Every call on a handle stays on one thread.
#pragma once

#include <sys/types.h>

struct hid_device_;

// A descriptor of the caller's own (close it) that polls readable when
// hid_read_timeout on the open handle would not wait; -1 when none can be
// had (the caller then looks for reports on a timer). hidapi offers no such
// descriptor: the program's build provides it for the hidraw backend
// (device/hid/hidraw), the simulated keypad of the tests for its handles.
// Called right after the handle was opened, holding IDHidApiMutex.
int IDHidOpenInputDescriptor(hid_device_* device);

// The one descriptor of this process open on the character device `device`,
// duplicated (close-on-exec); -1 when there is none or more than one, since
// then it cannot be told which belongs to whom.
int IDHidDuplicateOnlyDescriptorOf(dev_t device);
