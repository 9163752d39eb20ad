// Placeholder translation unit of the OCC layer until its modules land.
namespace corvalen {}
