// The net floor's start-up: the kernel's socket gate filled in with the sockets made here
// (Unix-domain, netlink and Internet ones).
#pragma once

void installNetGates();
