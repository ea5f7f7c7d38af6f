// Shared pieces of the platform layer that need no OS call.
