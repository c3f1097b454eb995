// Keeps a library valid while its sources are still on their way.
