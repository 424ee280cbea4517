// The Windows build of the platform library is the SDK itself; this unit keeps the archive valid
// until the first Windows-side implementation of one of our interfaces joins it.
