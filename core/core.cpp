// Placeholder translation unit of the core layer until its modules land.
namespace corvalen {}
