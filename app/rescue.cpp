#include "app/rescue.h"

namespace app {

rescuer::rescuer() {}

rescuer::~rescuer() {}

}  // namespace app
