#include "data/TDataSource.h"

#include <algorithm>

namespace data {

TDataSource::~TDataSource()
{
    if (m_dataSet)
        m_dataSet->removeObserver(this);
    const std::vector<TDataSetObserver*> links = m_links;
    m_links.clear();
    for (TDataSetObserver* link : links)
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
    const std::vector<TDataSetObserver*> links = m_links;
    for (TDataSetObserver* link : links)
        link->activeChanged();
}

TDataSetState TDataSource::State() const
{
    return (m_dataSet && m_enabled) ? m_dataSet->State() : TDataSetState::dsInactive;
}

bool TDataSource::Edit()
{
    if (m_autoEdit && State() == TDataSetState::dsBrowse)
        m_dataSet->Edit();
    const TDataSetState state = State();
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

void TDataSource::addLink(TDataSetObserver* link)
{
    if (link && std::find(m_links.begin(), m_links.end(), link) == m_links.end())
        m_links.push_back(link);
}

void TDataSource::removeLink(TDataSetObserver* link)
{
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
}

namespace {

template <class F>
void forward(bool enabled, const std::vector<TDataSetObserver*>& links, F&& call)
{
    if (!enabled)
        return;
    const std::vector<TDataSetObserver*> copy = links;
    for (TDataSetObserver* link : copy)
        if (std::find(links.begin(), links.end(), link) != links.end())
            call(*link);
}

} // namespace

void TDataSource::activeChanged()
{
    forward(m_enabled, m_links, [](TDataSetObserver& l) { l.activeChanged(); });
}

void TDataSource::dataSetChanged()
{
    forward(m_enabled, m_links, [](TDataSetObserver& l) { l.dataSetChanged(); });
}

void TDataSource::rowInserted(int displayRow)
{
    forward(m_enabled, m_links, [displayRow](TDataSetObserver& l) { l.rowInserted(displayRow); });
}

void TDataSource::rowRemoved(int displayRow)
{
    forward(m_enabled, m_links, [displayRow](TDataSetObserver& l) { l.rowRemoved(displayRow); });
}

void TDataSource::rowMoved(int from, int to)
{
    forward(m_enabled, m_links, [from, to](TDataSetObserver& l) { l.rowMoved(from, to); });
}

void TDataSource::rowCountSettled()
{
    forward(m_enabled, m_links, [](TDataSetObserver& l) { l.rowCountSettled(); });
}

void TDataSource::dataSetScrolled(int distance)
{
    forward(m_enabled, m_links, [distance](TDataSetObserver& l) { l.dataSetScrolled(distance); });
}

void TDataSource::recordChanged(const TField* field)
{
    forward(m_enabled, m_links, [field](TDataSetObserver& l) { l.recordChanged(field); });
}

void TDataSource::stateChanged()
{
    forward(m_enabled, m_links, [](TDataSetObserver& l) { l.stateChanged(); });
}

void TDataSource::backgroundFailed(std::exception_ptr error)
{
    forward(m_enabled, m_links, [&error](TDataSetObserver& l) { l.backgroundFailed(error); });
}

void TDataSource::updateData()
{
    forward(m_enabled, m_links, [](TDataSetObserver& l) { l.updateData(); });
}

void TDataSource::sourceDestroyed()
{
    m_dataSet = nullptr;
    activeChanged();
}

} // namespace data
