// Front door of the data-access components: session list, sessions,
// databases, queries and tables, and the dataset base they share.
#pragma once

#include "common/Fichacn.h"
#include "components/Component.h"
#include "components/DatabaseErrors.h"
#include "components/EngineLink.h"
#include "components/FichaBlobStream.h"
#include "components/FichaDataSet.h"
#include "components/FichaDatabase.h"
#include "components/FichaQuery.h"
#include "components/FichaSession.h"
#include "components/FichaTable.h"
#include "components/RestructureDefs.h"
#include "components/SessionList.h"
#include "components/dataset/DataSet.h"
#include "components/dataset/Field.h"
#include "components/dataset/FormatSettings.h"
