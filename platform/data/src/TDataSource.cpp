/*
 * Relays dataset notifications to a list of links and answers for the dataset's state. The source
 * observes its dataset, and what arrives goes through forward() to the links while the source is
 * enabled. Links are plain pointers this code never deletes. Members are updated before
 * activeChanged() goes out, so a link that asks State() gets the new answer.
 */
#include "data/TDataSource.h"

#include <algorithm>

namespace data {

TDataSource::~TDataSource()
{
    if (m_dataSet)
        m_dataSet->removeObserver(this);
    const std::vector<DataSetObserver*> links = m_links;
    // Emptied before the calls, so a link that answers with removeLink() finds nothing to erase.
    m_links.clear();
    for (DataSetObserver* link : links)
        link->sourceDestroyed();
}

void TDataSource::setDataSet(TDataSet* dataSet)
{
    if (dataSet == m_dataSet)
        return;
    if (m_dataSet)
        m_dataSet->removeObserver(this);
    m_dataSet = dataSet;
    if (m_dataSet)
        m_dataSet->addObserver(this);
    activeChanged();
}

void TDataSource::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // To its links a disabled source looks like a closed dataset.
    const std::vector<DataSetObserver*> links = m_links;
    // Not sent through forward(): on disabling, m_enabled is already false and forward() would
    // drop the call.
    for (DataSetObserver* link : links)
        link->activeChanged();
}

TDataSetState TDataSource::State() const
{
    return (m_dataSet && m_enabled) ? m_dataSet->State() : TDataSetState::dsInactive;
}

bool TDataSource::Edit()
{
    // State() gives dsBrowse only with a dataset set, so m_dataSet is not null here. With
    // m_autoEdit off, the result is true only if an edit or insert was already under way.
    if (m_autoEdit && State() == TDataSetState::dsBrowse)
        m_dataSet->Edit();
    const TDataSetState state = State();
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

void TDataSource::addLink(DataSetObserver* link)
{
    if (link && std::find(m_links.begin(), m_links.end(), link) == m_links.end())
        m_links.push_back(link);
}

void TDataSource::removeLink(DataSetObserver* link)
{
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
}

namespace {

// links refers to the live list while the loop walks a copy: with links A and B, if A's call
// removes B, the lookup skips B. A link added meanwhile waits for the next notification.
template <class F> void forward(bool enabled, const std::vector<DataSetObserver*>& links, F&& call)
{
    if (!enabled)
        return;
    const std::vector<DataSetObserver*> copy = links;
    for (DataSetObserver* link : copy)
        if (std::find(links.begin(), links.end(), link) != links.end())
            call(*link);
}

} // namespace

void TDataSource::activeChanged()
{
    forward(m_enabled, m_links, [](DataSetObserver& l) { l.activeChanged(); });
}

void TDataSource::dataSetChanged()
{
    forward(m_enabled, m_links, [](DataSetObserver& l) { l.dataSetChanged(); });
}

void TDataSource::rowInserted(int displayRow)
{
    forward(m_enabled, m_links, [displayRow](DataSetObserver& l) { l.rowInserted(displayRow); });
}

void TDataSource::rowRemoved(int displayRow)
{
    forward(m_enabled, m_links, [displayRow](DataSetObserver& l) { l.rowRemoved(displayRow); });
}

void TDataSource::rowMoved(int from, int to)
{
    forward(m_enabled, m_links, [from, to](DataSetObserver& l) { l.rowMoved(from, to); });
}

void TDataSource::rowCountSettled()
{
    forward(m_enabled, m_links, [](DataSetObserver& l) { l.rowCountSettled(); });
}

void TDataSource::dataSetScrolled(int distance)
{
    forward(m_enabled, m_links, [distance](DataSetObserver& l) { l.dataSetScrolled(distance); });
}

void TDataSource::recordChanged(const TField* field)
{
    forward(m_enabled, m_links, [field](DataSetObserver& l) { l.recordChanged(field); });
}

void TDataSource::stateChanged()
{
    forward(m_enabled, m_links, [](DataSetObserver& l) { l.stateChanged(); });
}

void TDataSource::backgroundFailed(std::exception_ptr error)
{
    forward(m_enabled, m_links, [&error](DataSetObserver& l) { l.backgroundFailed(error); });
}

void TDataSource::updateData()
{
    forward(m_enabled, m_links, [](DataSetObserver& l) { l.updateData(); });
}

void TDataSource::sourceDestroyed()
{
    // Cleared first, so State() gives dsInactive to links that ask during activeChanged().
    m_dataSet = nullptr;
    activeChanged();
}

} // namespace data
